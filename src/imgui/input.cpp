/*
 * Reads an SDL event as raw bytes, switches on its type word and makes the matching calls on an
 * InputSink. Scancodes and button numbers pass through lookup functions first, and those without a
 * counterpart are dropped. Nothing is remembered between events.
 */
#include "imgui/input.hpp"

#include <cstring>

namespace lumetta::imgui {

namespace {

// Copies the bytes out because reading through a cast pointer would break the alignment and
// aliasing rules. Only the size of T is checked, so the caller must pick an offset that keeps the
// whole value inside the event.
template <class T>
T field(const unsigned char* event, std::size_t offset) {
  static_assert(sizeof(T) <= kSdlEventSize);
  T v;
  std::memcpy(&v, event + offset, sizeof v);
  return v;
}

}  // namespace

ImGuiKey sdlScancodeToImGuiKey(uint32_t scancode) {
  // Letters run in the same order on both sides: scancode 4 gives ImGuiKey_A, and 29 gives A + 25,
  // which is ImGuiKey_Z.
  if (scancode >= 4 && scancode <= 29) return static_cast<ImGuiKey>(ImGuiKey_A + (scancode - 4));
  // SDL orders the digit row 1..9, 0; Dear ImGui orders it 0..9.
  if (scancode >= 30 && scancode <= 38) return static_cast<ImGuiKey>(ImGuiKey_1 + (scancode - 30));
  switch (scancode) {
    // The 0 key comes after 9 in SDL's numbering, so the range above cannot cover it.
    case 39:
      return ImGuiKey_0;
    case 40:
      return ImGuiKey_Enter;
    case 41:
      return ImGuiKey_Escape;
    case 42:
      return ImGuiKey_Backspace;
    case 43:
      return ImGuiKey_Tab;
    case 44:
      return ImGuiKey_Space;
    case 79:
      return ImGuiKey_RightArrow;
    case 80:
      return ImGuiKey_LeftArrow;
    case 81:
      return ImGuiKey_DownArrow;
    case 82:
      return ImGuiKey_UpArrow;
    case 224:
      return ImGuiKey_LeftCtrl;
    case 225:
      return ImGuiKey_LeftShift;
    case 226:
      return ImGuiKey_LeftAlt;
    case 227:
      return ImGuiKey_LeftSuper;
    case 228:
      return ImGuiKey_RightCtrl;
    case 229:
      return ImGuiKey_RightShift;
    case 230:
      return ImGuiKey_RightAlt;
    case 231:
      return ImGuiKey_RightSuper;
    default:
      return kNoKey;
  }
}

int sdlMouseButtonToImGui(uint8_t button) {
  switch (button) {
    case 1:
      return ImGuiMouseButton_Left;
    case 2:
      return ImGuiMouseButton_Middle;
    case 3:
      return ImGuiMouseButton_Right;
    // Dear ImGui names only the first three buttons; the two extra ones are its plain indices 3
    // and 4.
    case 4:
      return 3;
    case 5:
      return 4;
    default:
      return kNoMouseButton;
  }
}

void addKeyModifiers(InputSink& sink, uint16_t mods) {
  // Each mask covers the left and right key, so either one counts: left Ctrl alone, 0x0040, is
  // still non-zero after the mask 0x00C0. Released modifiers are sent too, as false, so none stays
  // stuck down.
  sink.AddKeyEvent(ImGuiMod_Ctrl, (mods & kSdlKmodCtrl) != 0);
  sink.AddKeyEvent(ImGuiMod_Shift, (mods & kSdlKmodShift) != 0);
  sink.AddKeyEvent(ImGuiMod_Alt, (mods & kSdlKmodAlt) != 0);
  sink.AddKeyEvent(ImGuiMod_Super, (mods & kSdlKmodGui) != 0);
}

void translateEvent(const void* event, InputSink& sink) {
  const auto* ev = static_cast<const unsigned char*>(event);
  switch (field<uint32_t>(ev, 0)) {
    case kSdlEventKeyDown:
    case kSdlEventKeyUp: {
      const bool down = field<uint32_t>(ev, 0) == kSdlEventKeyDown;
      // Modifiers go first so that the key arrives with them already up to date. They are sent
      // even when the key itself has no counterpart.
      addKeyModifiers(sink, field<uint16_t>(ev, kKeyModOffset));
      const ImGuiKey key = sdlScancodeToImGuiKey(field<uint32_t>(ev, kKeyScancodeOffset));
      if (key != kNoKey) sink.AddKeyEvent(key, down);
      break;
    }
    case kSdlEventTextInput: {
      // The event stores a pointer, not the characters, so the text it points to must still be
      // alive during this call.
      const char* text = field<const char*>(ev, kTextPointerOffset);
      if (text != nullptr) sink.AddInputCharactersUTF8(text);
      break;
    }
    case kSdlEventMouseMotion:
      sink.AddMousePosEvent(field<float>(ev, kMotionXOffset), field<float>(ev, kMotionYOffset));
      break;
    case kSdlEventMouseButtonDown:
    case kSdlEventMouseButtonUp: {
      const int button = sdlMouseButtonToImGui(field<uint8_t>(ev, kButtonOffset));
      if (button == kNoMouseButton) break;  // SDL numbers buttons beyond five; Dear ImGui does not.
      sink.AddMouseButtonEvent(button, field<uint32_t>(ev, 0) == kSdlEventMouseButtonDown);
      break;
    }
    case kSdlEventMouseWheel:
      // SDL counts horizontal scrolling positive to the right, Dear ImGui positive to the left.
      sink.AddMouseWheelEvent(-field<float>(ev, kWheelXOffset), field<float>(ev, kWheelYOffset));
      break;
    default:
      break;
  }
}

}  // namespace lumetta::imgui
