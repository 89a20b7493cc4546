#pragma once
// Translation of SDL3 input events into Dear ImGui input events. The tables and the event layout are
// pure so they can be checked without SDL or an ImGui frame; Context feeds the result into ImGuiIO.
#include <cstddef>
#include <cstdint>

#include <imgui.h>

namespace lumetta::imgui {

// SDL3's event union: 128 bytes, the event type is the first 32-bit word. Field offsets are those of
// SDL3's published event structures (SDL_KeyboardEvent, SDL_TextInputEvent, SDL_Mouse*Event).
inline constexpr std::size_t kSdlEventSize = 128;

inline constexpr uint32_t kSdlEventKeyDown = 0x300;
inline constexpr uint32_t kSdlEventKeyUp = 0x301;
inline constexpr uint32_t kSdlEventTextInput = 0x303;
inline constexpr uint32_t kSdlEventMouseMotion = 0x400;
inline constexpr uint32_t kSdlEventMouseButtonDown = 0x401;
inline constexpr uint32_t kSdlEventMouseButtonUp = 0x402;
inline constexpr uint32_t kSdlEventMouseWheel = 0x403;

inline constexpr std::size_t kKeyScancodeOffset = 24;  // uint32 SDL_Scancode
inline constexpr std::size_t kKeyModOffset = 32;       // uint16 SDL_Keymod
inline constexpr std::size_t kTextPointerOffset = 24;  // const char*, NUL-terminated UTF-8
inline constexpr std::size_t kMotionXOffset = 28;      // float
inline constexpr std::size_t kMotionYOffset = 32;      // float
inline constexpr std::size_t kButtonOffset = 24;       // uint8
inline constexpr std::size_t kWheelXOffset = 24;       // float
inline constexpr std::size_t kWheelYOffset = 28;       // float

// SDL_Keymod bits, grouped by the Dear ImGui modifier they drive.
inline constexpr uint16_t kSdlKmodCtrl = 0x00C0;   // LCTRL | RCTRL
inline constexpr uint16_t kSdlKmodShift = 0x0003;  // LSHIFT | RSHIFT
inline constexpr uint16_t kSdlKmodAlt = 0x0300;    // LALT | RALT
inline constexpr uint16_t kSdlKmodGui = 0x0C00;    // LGUI | RGUI

// Returned for scancodes and buttons that have no Dear ImGui counterpart.
inline constexpr ImGuiKey kNoKey = static_cast<ImGuiKey>(-1);
inline constexpr int kNoMouseButton = -1;

// The Dear ImGui key of an SDL scancode (USB HID usage), or kNoKey. Keys outside the table reach
// Dear ImGui only as text input.
ImGuiKey sdlScancodeToImGuiKey(uint32_t scancode);

// The Dear ImGui mouse button of an SDL button number (1 left, 2 middle, 3 right, 4 X1, 5 X2), or
// kNoMouseButton for any other number: Dear ImGui knows five buttons only.
int sdlMouseButtonToImGui(uint8_t button);

// Where translated events go. Context forwards to its ImGuiIO; tests record the calls, because
// ImGuiIO drops key events that repeat the known key state.
class InputSink {
 public:
  virtual ~InputSink() = default;
  virtual void AddKeyEvent(ImGuiKey key, bool down) = 0;
  virtual void AddInputCharactersUTF8(const char* text) = 0;
  virtual void AddMousePosEvent(float x, float y) = 0;
  virtual void AddMouseButtonEvent(int button, bool down) = 0;
  virtual void AddMouseWheelEvent(float x, float y) = 0;
};

// Sends the four modifier states, always in the order Ctrl, Shift, Alt, Super.
void addKeyModifiers(InputSink& sink, uint16_t mods);

// Translates one SDL3 event (kSdlEventSize bytes at `event`); other event types are ignored.
void translateEvent(const void* event, InputSink& sink);

}  // namespace lumetta::imgui
