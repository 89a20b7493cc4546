// The binding against the fake SDL3 library the test suite builds.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fake_sdl3_state.h"
#include "sdl/sdl.hpp"

namespace lumetta::sdl {
namespace {

using ::testing::ElementsAre;

// Fixture that shares one loaded binding among its tests. The suite setup runs once, before the
// first test, so the library handle and the state pointer are static; what changes per test is the
// content of the fake's state, which SetUp puts back to its defaults.
class BindingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The override has to be in the environment before Load() runs, since the search for the
    // library starts there. The last argument replaces a value inherited from the shell.
    ASSERT_EQ(setenv("SDL3_LIBRARY", FAKE_SDL3_PATH, 1), 0);
    base::Error err = Load();
    ASSERT_FALSE(err) << err.Text();
    // The same file opens to the same handle, so this is the state the binding talks to.
    lib_ = dlopen(FAKE_SDL3_PATH, RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle just for a library that is already resident, so null here means
    // Load() bound some other SDL3 than the fake.
    ASSERT_NE(lib_, nullptr);
    // dlsym returns an untyped address; the cast gives it the signature that fake_sdl3_state() is
    // exported with.
    auto get = reinterpret_cast<FakeSdl3State* (*)()>(dlsym(lib_, "fake_sdl3_state"));
    ASSERT_NE(get, nullptr);
    state_ = get();
  }
  // Gives each test a fresh fake: null pointers, zero counters and SDL_Init succeeding. Tests can
  // then count calls from zero, whatever ran before them.
  void SetUp() override {
    // gtest skips the test body after a fatal failure in SetUp, so no test calls through a table
    // that was not loaded.
    ASSERT_TRUE(Loaded());
    *state_ = FakeSdl3State{};
  }
  static void* lib_;
  // Points into the fake library's own data; the test does not own it.
  static FakeSdl3State* state_;
};
void* BindingTest::lib_ = nullptr;
FakeSdl3State* BindingTest::state_ = nullptr;

// Compares each slot with the address dlsym gives for the name in the same row. Entries with equal
// signatures, such as SDL_StartTextInput and SDL_StopTextInput, could be swapped without a compile
// error; the addresses tell them apart.
TEST_F(BindingTest, EveryEntryIsBoundToItsOwnSymbol) {
  const EntryTable& t = Entries();
  const std::vector<std::pair<const char*, const void*>> entries = {
      {"SDL_Init", reinterpret_cast<const void*>(t.SDL_Init)},
      {"SDL_Quit", reinterpret_cast<const void*>(t.SDL_Quit)},
      {"SDL_GetError", reinterpret_cast<const void*>(t.SDL_GetError)},
      {"SDL_CreateWindow", reinterpret_cast<const void*>(t.SDL_CreateWindow)},
      {"SDL_DestroyWindow", reinterpret_cast<const void*>(t.SDL_DestroyWindow)},
      {"SDL_Vulkan_LoadLibrary", reinterpret_cast<const void*>(t.SDL_Vulkan_LoadLibrary)},
      {"SDL_Vulkan_UnloadLibrary", reinterpret_cast<const void*>(t.SDL_Vulkan_UnloadLibrary)},
      {"SDL_Vulkan_GetInstanceExtensions", reinterpret_cast<const void*>(t.SDL_Vulkan_GetInstanceExtensions)},
      {"SDL_Vulkan_CreateSurface", reinterpret_cast<const void*>(t.SDL_Vulkan_CreateSurface)},
      {"SDL_PollEvent", reinterpret_cast<const void*>(t.SDL_PollEvent)},
      {"SDL_GetWindowSizeInPixels", reinterpret_cast<const void*>(t.SDL_GetWindowSizeInPixels)},
      {"SDL_SetWindowFullscreen", reinterpret_cast<const void*>(t.SDL_SetWindowFullscreen)},
      {"SDL_SetWindowTitle", reinterpret_cast<const void*>(t.SDL_SetWindowTitle)},
      {"SDL_OpenAudioDeviceStream", reinterpret_cast<const void*>(t.SDL_OpenAudioDeviceStream)},
      {"SDL_ResumeAudioStreamDevice", reinterpret_cast<const void*>(t.SDL_ResumeAudioStreamDevice)},
      {"SDL_PutAudioStreamData", reinterpret_cast<const void*>(t.SDL_PutAudioStreamData)},
      {"SDL_GetAudioStreamQueued", reinterpret_cast<const void*>(t.SDL_GetAudioStreamQueued)},
      {"SDL_DestroyAudioStream", reinterpret_cast<const void*>(t.SDL_DestroyAudioStream)},
      {"SDL_SetAudioStreamFrequencyRatio", reinterpret_cast<const void*>(t.SDL_SetAudioStreamFrequencyRatio)},
      {"SDL_GetAudioStreamDevice", reinterpret_cast<const void*>(t.SDL_GetAudioStreamDevice)},
      {"SDL_GetAudioDeviceFormat", reinterpret_cast<const void*>(t.SDL_GetAudioDeviceFormat)},
      {"SDL_GetAudioPlaybackDevices", reinterpret_cast<const void*>(t.SDL_GetAudioPlaybackDevices)},
      {"SDL_GetAudioDeviceName", reinterpret_cast<const void*>(t.SDL_GetAudioDeviceName)},
      {"SDL_StartTextInput", reinterpret_cast<const void*>(t.SDL_StartTextInput)},
      {"SDL_StopTextInput", reinterpret_cast<const void*>(t.SDL_StopTextInput)},
      {"SDL_GetClipboardText", reinterpret_cast<const void*>(t.SDL_GetClipboardText)},
      {"SDL_SetClipboardText", reinterpret_cast<const void*>(t.SDL_SetClipboardText)},
      {"SDL_free", reinterpret_cast<const void*>(t.SDL_free)},
  };
  // Counts the rows above, not the members of EntryTable: an entry added to the table needs a row
  // here and a higher number.
  ASSERT_EQ(entries.size(), 28u);
  for (const auto& [name, fn] : entries) EXPECT_EQ(fn, dlsym(lib_, name)) << name;
}

// With the table loaded, Load() must succeed without searching again. The override names a file
// that cannot open, so a second search would fail or bind another library, and either shows.
TEST_F(BindingTest, SecondLoadIsANoOp) {
  // A copy, not a reference: otherwise the comparison at the end would set the table against
  // itself.
  const EntryTable before = Entries();
  ASSERT_EQ(setenv("SDL3_LIBRARY", "/nonexistent/libSDL3.so", 1), 0);
  EXPECT_FALSE(Load());
  // The environment belongs to the whole process, so the override is put back for whatever runs
  // next.
  ASSERT_EQ(setenv("SDL3_LIBRARY", FAKE_SDL3_PATH, 1), 0);
  EXPECT_EQ(std::memcmp(&before, &Entries(), sizeof before), 0);
}

// Both results are tried because a return type declared wider than SDL's one-byte bool could read
// false as true from leftover register bits.
TEST_F(BindingTest, CBoolResultsAndFlagsCrossUnchanged) {
  state_->initResult = false;
  EXPECT_FALSE(Entries().SDL_Init(kInitAudio | kInitVideo));
  // Audio is 0x10 and video 0x20, so the two flags arrive together as 0x30.
  EXPECT_EQ(state_->initFlags, 0x30u);
  state_->initResult = true;
  EXPECT_TRUE(Entries().SDL_Init(kInitVideo));
}

TEST_F(BindingTest, CreateWindowPassesTitleSizeAndAll64FlagBits) {
  // Bit 40 lies above the low 32 bits, so a parameter narrowed to 32 bits anywhere on the way
  // would lose it.
  const uint64_t flags = kWindowVulkan | kWindowResizable | (uint64_t{1} << 40);
  Window* w = CreateWindow("Lumetta 0.1.0", 1280, 720, flags);
  EXPECT_NE(w, nullptr);
  EXPECT_STREQ(state_->windowTitle, "Lumetta 0.1.0");
  EXPECT_EQ(state_->windowW, 1280);
  EXPECT_EQ(state_->windowH, 720);
  EXPECT_EQ(state_->windowFlags, flags);
  // A view that is not zero-terminated is copied before SDL sees it.
  std::string_view longer = "Lumetta-and-more";
  // The view covers "Lumetta", but the byte after it is '-', not zero. Passing its data pointer
  // straight on would record "Lumetta-and-more".
  CreateWindow(longer.substr(0, 7), 1, 1, 0);
  EXPECT_STREQ(state_->windowTitle, "Lumetta");
}

// After the reset the fake's error is null. The wrapper has to turn that into an empty string
// itself, as building a std::string from a null pointer is undefined.
TEST_F(BindingTest, GetErrorCopiesAndNullIsEmpty) {
  EXPECT_EQ(GetError(), "");
  state_->error = "No available video device";
  EXPECT_EQ(GetError(), "No available video device");
}

// The count, not a null entry, ends the list: the null at position 1 becomes "" and keeps its
// place, the name after it is still delivered, and the fourth lies past the count of 3 and must
// not appear.
TEST_F(BindingTest, InstanceExtensions) {
  EXPECT_TRUE(VulkanGetInstanceExtensions().empty());
  const char* names[] = {"VK_KHR_surface", nullptr, "VK_KHR_xlib_surface", "beyond-the-count"};
  state_->extensions = names;
  state_->extensionCount = 3;
  EXPECT_THAT(VulkanGetInstanceExtensions(), ElementsAre("VK_KHR_surface", "", "VK_KHR_xlib_surface"));
  EXPECT_EQ(state_->freeCalls, 0) << "the extension array belongs to SDL";
}

TEST_F(BindingTest, PlaybackDevicesInOrderWithNamesAndTheArrayReleased) {
  EXPECT_TRUE(GetAudioPlaybackDevices().empty());
  EXPECT_EQ(state_->freeCalls, 0) << "nothing to release for a null list";

  // The ids are out of numeric order, so a list that came back sorted would fail. 0xf is the
  // device expected as 15 below.
  uint32_t ids[] = {7, 0xf, 3};
  state_->devices = ids;
  state_->deviceCount = 3;
  // A lambda without captures converts to the plain function pointer the state holds. It covers a
  // name, an empty name and a null one; the last two both end up as "".
  state_->deviceName = [](uint32_t id) -> const char* {
    if (id == 7) return "Speakers";
    if (id == 3) return "";
    return nullptr;
  };
  EXPECT_THAT(GetAudioPlaybackDevices(),
              ElementsAre(AudioDevice{7, "Speakers"}, AudioDevice{15, ""}, AudioDevice{3, ""}));
  // One release for three devices: the array is handed back once, the names not at all. The count
  // is asserted first because freed[0] means something only after a call.
  ASSERT_EQ(state_->freeCalls, 1);
  EXPECT_EQ(state_->freed[0], ids);
}

// What decides the release is the pointer, not the count: the array is not null, so it goes back
// to SDL although it lists nothing. The 99 in it must not show up as a device.
TEST_F(BindingTest, NoPlaybackDevicesGivesAnEmptyListAndStillReleases) {
  uint32_t ids[1] = {99};
  state_->devices = ids;
  state_->deviceCount = 0;
  EXPECT_TRUE(GetAudioPlaybackDevices().empty());
  ASSERT_EQ(state_->freeCalls, 1);
  EXPECT_EQ(state_->freed[0], ids);
}

// Goes through null, empty and filled text. The first two read the same to the caller but differ
// in ownership: an empty string is still a buffer that has to be released.
TEST_F(BindingTest, ClipboardTextIsCopiedAndReleased) {
  EXPECT_EQ(GetClipboardText(), "");
  EXPECT_EQ(state_->freeCalls, 0) << "null is not released";

  char empty[] = "";
  state_->clipboard = empty;
  EXPECT_EQ(GetClipboardText(), "");
  ASSERT_EQ(state_->freeCalls, 1);
  EXPECT_EQ(state_->freed[0], empty);

  // A writable array, since the test changes it below. The two bytes above 0x7f must come through
  // unchanged.
  char text[] = "h\xc3\xa9llo";
  state_->clipboard = text;
  // The fake's SDL_free just records the pointer, so text can still be written to after the
  // wrapper has released it.
  std::string got = GetClipboardText();
  text[0] = 'X';  // the copy does not alias SDL's buffer
  EXPECT_EQ(got, "h\xc3\xa9llo");
  ASSERT_EQ(state_->freeCalls, 2);
  EXPECT_EQ(state_->freed[1], text);
}

// The first 11 characters are "copied-text" and the next byte is '-', so the recorded string ends
// correctly only if the wrapper made a terminated copy.
TEST_F(BindingTest, SetClipboardTextPassesATerminatedCopy) {
  std::string_view src = "copied-text-and-not-this";
  SetClipboardText(src.substr(0, 11));
  EXPECT_EQ(state_->setClipboardCalls, 1);
  EXPECT_STREQ(state_->clipboardSet, "copied-text");
}

TEST_F(BindingTest, VulkanLibraryAndTextInputWrappers) {
  EXPECT_TRUE(VulkanLoadLibrary("/opt/vk/libvulkan.so.1"));
  EXPECT_STREQ(state_->vulkanPath, "/opt/vk/libvulkan.so.1");
  // The fake fails for an empty path, which shows that SDL's result reaches the caller and is not
  // replaced by a fixed true.
  EXPECT_FALSE(VulkanLoadLibrary(""));
  Window* w = CreateWindow("t", 1, 1, 0);
  StopTextInput(w);
  EXPECT_EQ(state_->stoppedWindow, w);
  Quit();
  EXPECT_EQ(state_->quitCalls, 1);
}

// Writes raw bytes where SDL puts them and reads them back through the accessors. The expected
// values are literals, so a changed constant fails as well as a wrong offset.
TEST(EventTest, TypeAtZeroAndKeyAtTwentyEight) {
  Event e{};
  const uint32_t type = kEventKeyDown, key = kKeyF1;
  std::memcpy(e.padding, &type, 4);
  std::memcpy(e.padding + 28, &key, 4);
  EXPECT_EQ(EventType(e), 0x300u);
  EXPECT_EQ(EventKey(e), 0x4000003au);
  // The type member shares its bytes with the start of the padding, so it shows the value copied
  // in at offset 0.
  EXPECT_EQ(e.type, 0x300u);
}

// Button and click count are single bytes at 24 and 26; the byte between them stays zero. Both
// coordinates are exact in binary, so plain equality is right for the floats.
TEST(EventTest, MouseButtonFieldsAtTheirOffsets) {
  Event e{};
  e.padding[24] = 1;
  e.padding[26] = 2;
  const float x = 960.5f, y = 12.25f;
  std::memcpy(e.padding + 28, &x, 4);
  std::memcpy(e.padding + 32, &y, 4);
  const MouseButton m = EventMouseButton(e);
  EXPECT_EQ(m.Button, 1);
  EXPECT_EQ(m.Clicks, 2);
  EXPECT_EQ(m.X, 960.5f);
  EXPECT_EQ(m.Y, 12.25f);
}

// Not a BindingTest: that fixture's suite setup would load the complete fake in the child process
// too, and the search under test would never start.
TEST(MissingSymbolDeathTest, EndsTheProcessWithStatusTwoNamingTheSymbol) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the table is still unloaded there
  EXPECT_EXIT(
      {
        (void)loadFrom({FAKE_SDL3_MISSING_PATH});  // the only candidate: nothing to give way to
        std::exit(0);
      },
      ::testing::ExitedWithCode(2), "undefined symbol: SDL_GetWindowSizeInPixels");
}

// Which library the table ends up bound to when a candidate opens without every symbol: a fresh
// process per case (the table is unloaded there). Exit 0: loaded from the complete fake; 1: loaded
// from something else or an error returned.
TEST(LibrarySearchDeathTest, ALibraryLackingASymbolGivesWayToTheNextCandidate) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // One search: the candidates in order, the exit status of the child process and a pattern for
  // its standard error.
  struct searchCase {
    const char* name;
    std::vector<std::string> candidates;
    int exitCode;
    const char* log;  // what standard error says
  };
  // An incomplete library is passed over, with a log line, while a later candidate can still be
  // bound. When none is left, the missing symbol ends the process with status 2. The pattern "^$"
  // demands that nothing is logged when the first candidate is complete.
  const std::vector<searchCase> cases = {
      {"the incomplete one first, the complete one after",
       {FAKE_SDL3_MISSING_PATH, FAKE_SDL3_PATH},
       0,
       "SDL3: .*fake_sdl3_missing.* is not used: .*undefined symbol: SDL_GetWindowSizeInPixels"},
      {"a missing file, the incomplete one, the complete one",
       {"/nonexistent/libSDL3.so.0", FAKE_SDL3_MISSING_PATH, FAKE_SDL3_PATH},
       0,
       "is not used: .*SDL_GetWindowSizeInPixels"},
      {"the complete one first", {FAKE_SDL3_PATH, FAKE_SDL3_MISSING_PATH}, 0, "^$"},
      {"only the incomplete one opens",
       {FAKE_SDL3_MISSING_PATH, "/nonexistent/libSDL3.so.0"},
       2,
       "undefined symbol: SDL_GetWindowSizeInPixels"},
  };
  // The child runs this test again from the top and executes just the statement of its own
  // iteration, so each case starts with an unloaded table.
  for (const searchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Two entries are compared. SDL_GetWindowSizeInPixels is absent from the incomplete build;
    // SDL_free exists in both, so its address shows that no entry was left over from the library
    // that was passed over. _Exit ends the child without running static destructors.
    EXPECT_EXIT(
        {
          const base::Error err = loadFrom(c.candidates);
          void* complete = dlopen(FAKE_SDL3_PATH, RTLD_NOW | RTLD_NOLOAD);
          const bool boundThere = complete && Loaded() &&
                                  reinterpret_cast<void*>(Entries().SDL_GetWindowSizeInPixels) ==
                                      dlsym(complete, "SDL_GetWindowSizeInPixels") &&
                                  reinterpret_cast<void*>(Entries().SDL_free) == dlsym(complete, "SDL_free");
          std::_Exit(!err && boundThere ? 0 : 1);
        },
        ::testing::ExitedWithCode(c.exitCode), ::testing::ContainsRegex(c.log));
  }
}

}  // namespace
}  // namespace lumetta::sdl
