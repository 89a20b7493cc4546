/*
 * Checks how the raw bytes of SDL3 events turn into Dear ImGui input calls. The translation tests
 * write fields into a zeroed event, pass it to translateEvent with a sink that stores what it
 * receives, and compare the stored list, so the order of calls counts as much as their content.
 * The scancode table, the button table and the modifier expansion are also tested directly, which
 * tells a wrong table entry from a wrong field offset. Tests share no state: events and sinks are
 * built afresh for each case.
 */
#include "imgui/input.hpp"

#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumetta::imgui {
namespace {

// One record type per sink call, so a variant of them keeps both the kind of call and its
// arguments. The key is an int so that tests can compare with plain numbers as well as with enum
// names.
struct KeyEv {
  int key;
  bool down;
  bool operator==(const KeyEv&) const = default;
};
// Owns a copy of the text, so the recorded event does not depend on the sender's buffer after the
// call.
struct TextEv {
  std::string text;
  bool operator==(const TextEv&) const = default;
};
struct PosEv {
  float x, y;
  bool operator==(const PosEv&) const = default;
};
// The button is in Dear ImGui's numbering, after translation: 0 left, 1 right, 2 middle.
struct ButtonEv {
  int button;
  bool down;
  bool operator==(const ButtonEv&) const = default;
};
struct WheelEv {
  float x, y;
  bool operator==(const WheelEv&) const = default;
};
using Ev = std::variant<KeyEv, TextEv, PosEv, ButtonEv, WheelEv>;

// GoogleTest finds these PrintTo overloads through the namespace of the argument and uses them in
// failure messages.
void PrintTo(const KeyEv& v, std::ostream* os) {
  *os << "Key(" << v.key << "," << v.down << ")";
}
void PrintTo(const TextEv& v, std::ostream* os) {
  *os << "Text(" << v.text << ")";
}
void PrintTo(const PosEv& v, std::ostream* os) {
  *os << "Pos(" << v.x << "," << v.y << ")";
}
void PrintTo(const ButtonEv& v, std::ostream* os) {
  *os << "Button(" << v.button << "," << v.down << ")";
}
void PrintTo(const WheelEv& v, std::ostream* os) {
  *os << "Wheel(" << v.x << "," << v.y << ")";
}

class RecordingSink final : public InputSink {
 public:
  std::vector<Ev> events;
  void AddKeyEvent(ImGuiKey key, bool down) override { events.push_back(KeyEv{key, down}); }
  // Building a std::string from a null pointer is undefined, so the translation has to drop null
  // text before it gets here.
  void AddInputCharactersUTF8(const char* text) override { events.push_back(TextEv{text}); }
  void AddMousePosEvent(float x, float y) override { events.push_back(PosEv{x, y}); }
  void AddMouseButtonEvent(int button, bool down) override { events.push_back(ButtonEv{button, down}); }
  void AddMouseWheelEvent(float x, float y) override { events.push_back(WheelEv{x, y}); }
};

// A zeroed 128-byte event with the type set; fields are poked in at SDL3's offsets.
struct Event {
  // Aligned for the 64-bit fields and pointers in an event. Fields that a test leaves alone read
  // as zero.
  alignas(8) unsigned char bytes[kSdlEventSize] = {};
  explicit Event(uint32_t type) { put(0, type); }
  template <class T>
  Event& put(std::size_t off, T v) {
    // The type of v sets how many bytes are written, so callers pass exact types or name one, as
    // in put<uint8_t>. Nothing checks the range: off plus the size must stay within kSdlEventSize.
    std::memcpy(bytes + off, &v, sizeof v);
    return *this;
  }
};

Event Key(uint32_t type, uint32_t scancode, uint16_t mods) {
  Event e(type);
  e.put(kKeyScancodeOffset, scancode).put(kKeyModOffset, mods);
  // The key code at 28 must not be mistaken for the scancode.
  e.put<uint32_t>(28, 0x40000000u | scancode);
  return e;
}

std::vector<Ev> Translate(const Event& e) {
  RecordingSink sink;
  translateEvent(e.bytes, sink);
  return sink.events;
}

// The values are Dear ImGui's key numbers, written out so a change of the library's enum shows up.
TEST(ScancodeTable, MapsEveryListedScancodeAndNothingElse) {
  std::vector<std::pair<uint32_t, int>> want;
  // Scancode 4 gives 546 and scancode 29 gives 571.
  for (uint32_t sc = 4; sc <= 29; ++sc) want.push_back({sc, 546 + static_cast<int>(sc - 4)});    // A..Z
  for (uint32_t sc = 30; sc <= 38; ++sc) want.push_back({sc, 537 + static_cast<int>(sc - 30)});  // 1..9
  // Zero follows nine among the scancodes (39) but comes before one among the key numbers (536),
  // so it cannot join the digit range above.
  want.insert(want.end(), {{39, 536},
                           {40, 525},
                           {41, 526},
                           {42, 523},
                           {43, 512},
                           {44, 524},
                           {79, 514},
                           {80, 513},
                           {81, 516},
                           {82, 515},
                           {224, 527},
                           {225, 528},
                           {226, 529},
                           {227, 530},
                           {228, 531},
                           {229, 532},
                           {230, 533},
                           {231, 534}});
  // Runs far past 231, the highest listed scancode, so stray entries and reads beyond the table's
  // end have a chance to show.
  for (uint32_t sc = 0; sc < 1024; ++sc) {
    // Unlisted scancodes must give kNoKey, which therefore has to equal -1 as an int.
    int expected = -1;
    for (auto [s, k] : want)
      if (s == sc) expected = k;
    EXPECT_EQ(static_cast<int>(sdlScancodeToImGuiKey(sc)), expected) << "scancode " << sc;
  }
  // The top of the range, which the loop does not reach: an index check done on a signed value
  // would let it through.
  EXPECT_EQ(sdlScancodeToImGuiKey(0xFFFFFFFFu), kNoKey);
}

// Ties the table to the enum of the library in use by checking both ends of each range, where a
// shift by one would show.
TEST(ScancodeTable, NamedEntriesAgreeWithDearImGui) {
  EXPECT_EQ(sdlScancodeToImGuiKey(4), ImGuiKey_A);
  EXPECT_EQ(sdlScancodeToImGuiKey(29), ImGuiKey_Z);
  EXPECT_EQ(sdlScancodeToImGuiKey(30), ImGuiKey_1);
  EXPECT_EQ(sdlScancodeToImGuiKey(38), ImGuiKey_9);
  EXPECT_EQ(sdlScancodeToImGuiKey(39), ImGuiKey_0);
  EXPECT_EQ(sdlScancodeToImGuiKey(79), ImGuiKey_RightArrow);
  EXPECT_EQ(sdlScancodeToImGuiKey(80), ImGuiKey_LeftArrow);
  EXPECT_EQ(sdlScancodeToImGuiKey(231), ImGuiKey_RightSuper);
  // Function keys, Delete, Home, keypad: text input only.
  for (uint32_t sc : {58u, 59u, 76u, 74u, 77u, 89u, 45u, 73u})
    EXPECT_EQ(sdlScancodeToImGuiKey(sc), kNoKey) << sc;
}

// Buttons 2 and 3 cross over: SDL counts middle before right, Dear ImGui right before middle.
TEST(MouseButtonTable, MapsTheFiveButtonsAndDropsOthers) {
  const std::pair<uint8_t, int> cases[] = {{1, 0}, {2, 2},  {3, 1},  {4, 3},
                                           {5, 4}, {0, -1}, {6, -1}, {255, -1}};
  for (auto [sdl, want] : cases) EXPECT_EQ(sdlMouseButtonToImGui(sdl), want) << int(sdl);
}

// Released modifiers are sent as false and not left out, so one let go without an event of its own
// is still cleared. Left and right bits merge: 0x0001 and 0x0002 both give Shift. 0x0FC3 is all
// eight bits together.
TEST(Modifiers, AlwaysFourEventsInOrder) {
  struct Case {
    uint16_t mods;
    bool ctrl, shift, alt, super;
  };
  const Case cases[] = {
      {0x0000, false, false, false, false},
      {0x0001, false, true, false, false},
      {0x0002, false, true, false, false},
      {0x0040, true, false, false, false},
      {0x0080, true, false, false, false},
      {0x0100, false, false, true, false},
      {0x0200, false, false, true, false},
      {0x0400, false, false, false, true},
      {0x0800, false, false, false, true},
      {0x0FC3, true, true, true, true},
      // Num lock, caps lock, mode and scroll lock are not modifiers here.
      {0xF000, false, false, false, false},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    addKeyModifiers(sink, c.mods);
    EXPECT_THAT(sink.events,
                testing::ElementsAre(Ev(KeyEv{ImGuiMod_Ctrl, c.ctrl}), Ev(KeyEv{ImGuiMod_Shift, c.shift}),
                                     Ev(KeyEv{ImGuiMod_Alt, c.alt}), Ev(KeyEv{ImGuiMod_Super, c.super})))
        << "mods " << c.mods;
  }
}

// Plain numbers again, to pin the modifier values. The modifiers come first, so the key arrives
// with their state already set; 528 is the left Shift key itself.
TEST(TranslateEvent, LeftShiftDownSendsModifiersThenTheKey) {
  EXPECT_THAT(Translate(Key(kSdlEventKeyDown, 225, 0x0001)),
              testing::ElementsAre(Ev(KeyEv{0x1000, false}), Ev(KeyEv{0x2000, true}),
                                   Ev(KeyEv{0x4000, false}), Ev(KeyEv{0x8000, false}), Ev(KeyEv{528, true})));
}

// Ctrl is still held while A goes up, so its modifier stays true in a key-up event.
TEST(TranslateEvent, KeyUpSendsKeyUp) {
  EXPECT_THAT(Translate(Key(kSdlEventKeyUp, 4, 0x0040)),
              testing::ElementsAre(Ev(KeyEv{ImGuiMod_Ctrl, true}), Ev(KeyEv{ImGuiMod_Shift, false}),
                                   Ev(KeyEv{ImGuiMod_Alt, false}), Ev(KeyEv{ImGuiMod_Super, false}),
                                   Ev(KeyEv{ImGuiKey_A, false})));
}

// An unmapped key must not reach Dear ImGui as kNoKey; the list ends after the four modifiers.
TEST(TranslateEvent, UnmappedKeySendsOnlyModifiers) {
  // F1 is scancode 58.
  EXPECT_THAT(Translate(Key(kSdlEventKeyDown, 58, 0)),
              testing::ElementsAre(Ev(KeyEv{ImGuiMod_Ctrl, false}), Ev(KeyEv{ImGuiMod_Shift, false}),
                                   Ev(KeyEv{ImGuiMod_Alt, false}), Ev(KeyEv{ImGuiMod_Super, false})));
}

TEST(TranslateEvent, DigitKeys) {
  // The key follows the modifiers, so it is the last entry. std::get throws if that entry is of
  // another kind.
  EXPECT_EQ(std::get<KeyEv>(Translate(Key(kSdlEventKeyDown, 30, 0)).back()), (KeyEv{ImGuiKey_1, true}));
  EXPECT_EQ(std::get<KeyEv>(Translate(Key(kSdlEventKeyDown, 39, 0)).back()), (KeyEv{ImGuiKey_0, true}));
}

// The event holds just the pointer, so the text has to outlive the translation. A null pointer
// must produce no call at all.
TEST(TranslateEvent, TextPassesUtf8BytesThrough) {
  const char text[] = "\xC3\xA9";  // é
  Event e(kSdlEventTextInput);
  e.put(kTextPointerOffset, static_cast<const char*>(text));
  EXPECT_THAT(Translate(e), testing::ElementsAre(Ev(TextEv{"\xC3\xA9"})));

  Event null(kSdlEventTextInput);
  null.put(kTextPointerOffset, static_cast<const char*>(nullptr));
  EXPECT_TRUE(Translate(null).empty());
}

// Both coordinates are exact in binary, so comparing the floats for equality is sound.
TEST(TranslateEvent, MouseMotionPassesPositionUnchanged) {
  Event e(kSdlEventMouseMotion);
  e.put(kMotionXOffset, 12.5f).put(kMotionYOffset, 700.25f);
  // The relative motion fields after y must not be read.
  e.put<float>(36, 99.0f).put<float>(40, 98.0f);
  EXPECT_THAT(Translate(e), testing::ElementsAre(Ev(PosEv{12.5f, 700.25f})));
}

// Buttons outside 1 to 5 must produce no event, neither on press nor on release.
TEST(TranslateEvent, MouseButtons) {
  struct Case {
    uint32_t type;
    uint8_t button;
    std::vector<Ev> want;
  };
  const Case cases[] = {
      {kSdlEventMouseButtonDown, 1, {ButtonEv{0, true}}},
      {kSdlEventMouseButtonUp, 1, {ButtonEv{0, false}}},
      {kSdlEventMouseButtonDown, 3, {ButtonEv{1, true}}},
      {kSdlEventMouseButtonDown, 2, {ButtonEv{2, true}}},
      {kSdlEventMouseButtonDown, 4, {ButtonEv{3, true}}},
      {kSdlEventMouseButtonUp, 5, {ButtonEv{4, false}}},
      {kSdlEventMouseButtonDown, 0, {}},
      {kSdlEventMouseButtonDown, 6, {}},
      {kSdlEventMouseButtonUp, 200, {}},
  };
  for (const Case& c : cases) {
    Event e(c.type);
    // The button is a uint8_t, so a single byte is written and the neighbouring fields keep their
    // values.
    e.put(kButtonOffset, c.button);
    e.put<uint8_t>(25, 1);  // "down" byte of SDL's record; the event type decides.
    EXPECT_EQ(Translate(e), c.want) << "button " << int(c.button) << " type " << c.type;
  }
}

// SDL counts scrolling right as positive and Dear ImGui scrolling left, so (1, -2) becomes (-1,
// -2). In the last case -0.0 equals 0.0, so either sign of zero passes.
TEST(TranslateEvent, WheelNegatesHorizontalOnly) {
  const std::pair<PosEv, WheelEv> cases[] = {
      {{1.0f, -2.0f}, {-1.0f, -2.0f}}, {{-0.5f, 3.0f}, {0.5f, 3.0f}}, {{0.0f, 1.0f}, {-0.0f, 1.0f}}};
  for (auto [in, want] : cases) {
    Event e(kSdlEventMouseWheel);
    e.put(kWheelXOffset, in.x).put(kWheelYOffset, in.y);
    EXPECT_THAT(Translate(e), testing::ElementsAre(Ev(want)));
  }
}

TEST(TranslateEvent, OtherEventTypesAreIgnored) {
  for (uint32_t type : {0x100u, 0x206u, 0x207u, 0x302u, 0x404u, 0x0u}) {
    Event e(type);
    // Gives the event some payload, so a wrongly accepted type has something to translate.
    e.put<uint32_t>(24, 4);
    EXPECT_TRUE(Translate(e).empty()) << type;
  }
}

}  // namespace
}  // namespace lumetta::imgui
