#pragma once
// Owns the Dear ImGui context of the overlay: frame bracket, draw data and SDL3 input translation.
// Main thread only. Every Dear ImGui default not set here stays, including the "imgui.ini" layout
// file in the working directory.
#include <cstdint>
#include <memory>

#include <imgui.h>

#include "base/duration.hpp"
#include "imgui/clipboard.hpp"
#include "sdl/sdl.hpp"

namespace lumetta::imgui {

class Context {
 public:
  // Creates the context (own font atlas), makes it current and installs the clipboard handler,
  // SdlClipboard() unless another is given (it must outlive the context). Cannot fail.
  static Context New();
  static Context New(ClipboardHandler& clipboard);

  Context(Context&&) noexcept;
  Context& operator=(Context&&) noexcept;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context();  // Destroy, if not done yet

  // Destroys the Dear ImGui context. Safe to call more than once.
  void Destroy();

  ImGuiIO& IO() const;
  // The draw data of the last EndFrame; null before the first. Valid until the next BeginFrame.
  ImDrawData* LastDrawData() const;

  // DeltaTime = elapsed in seconds, DisplaySize = (width, height), then NewFrame.
  void BeginFrame(base::Duration elapsed, int32_t width, int32_t height);
  // EndFrame, Render, and keeps the draw data.
  ImDrawData* EndFrame();

  // Whether a window of the last frame (a panel, an open menu; not a tooltip) lies under the point,
  // in the display's pixels; a window closed in that frame is not there.
  bool WindowAt(float x, float y) const;

  // Translates one SDL3 event; other event types are ignored.
  void ProcessEvent(const sdl::Event& event);
  void addKeyModifiers(uint16_t mods);

 private:
  struct State;
  explicit Context(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// DeltaTime for an elapsed duration: whole seconds plus the nanosecond remainder / 10^9, as float.
// Dear ImGui rejects a step that is not positive, so such a step becomes kMinDeltaTime.
inline constexpr float kMinDeltaTime = 1e-6f;
float deltaTimeSeconds(base::Duration elapsed);

}  // namespace lumetta::imgui
