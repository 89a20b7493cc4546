/*
 * Wraps one Dear ImGui context in a heap-held State and drives it frame by frame. BeginFrame makes
 * the context current and starts the frame, the caller submits its widgets, and EndFrame renders
 * and remembers the draw data. SDL events pass through translateEvent into a sink that queues them
 * on ImGuiIO for the next frame, while clipboard requests come back from Dear ImGui through two
 * callbacks to the installed handler.
 */
#include "imgui/context.hpp"

#include <algorithm>
#include <string>

#include <imgui_internal.h>

#include "imgui/input.hpp"

namespace lumetta::imgui {

namespace {

// Forwards translated events to the context's input record.
class IOSink final : public InputSink {
 public:
  explicit IOSink(ImGuiIO& io) : io_(io) {}
  void AddKeyEvent(ImGuiKey key, bool down) override { io_.AddKeyEvent(key, down); }
  void AddInputCharactersUTF8(const char* text) override { io_.AddInputCharactersUTF8(text); }
  void AddMousePosEvent(float x, float y) override { io_.AddMousePosEvent(x, y); }
  void AddMouseButtonEvent(int button, bool down) override { io_.AddMouseButtonEvent(button, down); }
  void AddMouseWheelEvent(float x, float y) override { io_.AddMouseWheelEvent(x, y); }

 private:
  ImGuiIO& io_;
};

// Dear ImGui holds this object's address as user data. It sits inside the heap-held State, so
// moving a Context does not move it.
struct ClipboardBridge {
  ClipboardHandler* handler = nullptr;
  // Dear ImGui keeps the returned pointer until its next request, so the text lives here.
  std::string text;
};

const char* getClipboard(ImGuiContext* ctx) {
  auto* b = static_cast<ClipboardBridge*>(ImGui::GetPlatformIO(ctx).Platform_ClipboardUserData);
  b->text = b->handler->GetClipboard();
  return b->text.c_str();
}

void setClipboard(ImGuiContext* ctx, const char* text) {
  auto* b = static_cast<ClipboardBridge*>(ImGui::GetPlatformIO(ctx).Platform_ClipboardUserData);
  // A string_view must not be built from a null pointer, so null becomes empty text.
  b->handler->SetClipboard(text != nullptr ? text : "");
}

}  // namespace

struct Context::State {
  ImGuiContext* ctx = nullptr;         // owned
  ImGuiIO* io = nullptr;               // borrowed from ctx
  ImDrawData* lastDrawData = nullptr;  // owned by ctx; null before the first EndFrame
  ClipboardBridge clipboard;
};

Context Context::New(ClipboardHandler& clipboard) {
  auto s = std::make_unique<State>();
  s->ctx = ImGui::CreateContext();
  // CreateContext leaves an already current context in place, and the GetIO and GetPlatformIO
  // calls below act on the current one.
  ImGui::SetCurrentContext(s->ctx);
  s->io = &ImGui::GetIO();
  s->clipboard.handler = &clipboard;
  ImGuiPlatformIO& pio = ImGui::GetPlatformIO();
  pio.Platform_ClipboardUserData = &s->clipboard;
  pio.Platform_GetClipboardTextFn = getClipboard;
  pio.Platform_SetClipboardTextFn = setClipboard;
  return Context(std::move(s));
}

Context::Context(std::unique_ptr<State> s) : s_(std::move(s)) {}
Context::Context(Context&&) noexcept = default;
Context& Context::operator=(Context&& o) noexcept {
  if (this != &o) {
    // Freeing State alone does not destroy the Dear ImGui context it points to, so the old one has
    // to go before s_ is replaced.
    Destroy();
    s_ = std::move(o.s_);
  }
  return *this;
}
Context::~Context() {
  Destroy();
}

void Context::Destroy() {
  // s_ is null after a move, ctx after an earlier Destroy; both leave nothing to do.
  if (!s_ || s_->ctx == nullptr) return;
  // Dear ImGui saves "imgui.ini" here and frees the draw data.
  ImGui::DestroyContext(s_->ctx);
  s_->ctx = nullptr;
  s_->io = nullptr;
  s_->lastDrawData = nullptr;
}

// Unchecked: call it only on a context that has been neither moved from nor destroyed.
ImGuiIO& Context::IO() const {
  return *s_->io;
}
ImDrawData* Context::LastDrawData() const {
  return s_ ? s_->lastDrawData : nullptr;
}

bool Context::WindowAt(float x, float y) const {
  if (!s_ || s_->ctx == nullptr) return false;
  // Between frames a window's Active flag is the last frame's (WasActive, which Dear ImGui's own
  // hover search reads, is the frame before's).
  for (ImGuiWindow* w : s_->ctx->Windows) {
    if (!w->Active || w->Hidden || (w->Flags & ImGuiWindowFlags_NoMouseInputs)) continue;
    // The rectangle includes its left and top edges but not its right and bottom ones.
    if (w->OuterRectClipped.Contains(ImVec2(x, y))) return true;
  }
  return false;
}

float deltaTimeSeconds(base::Duration elapsed) {
  const auto ns = elapsed.count();
  // 2,250,000,000 ns gives 2 + 0.25 = 2.25. Both parts of a negative duration are zero or below,
  // so it ends up at kMinDeltaTime, as zero does.
  const float dt = static_cast<float>(ns / 1'000'000'000) + static_cast<float>(ns % 1'000'000'000) / 1e9f;
  return dt > 0.0f ? dt : kMinDeltaTime;
}

void Context::BeginFrame(base::Duration elapsed, int32_t width, int32_t height) {
  ImGui::SetCurrentContext(s_->ctx);
  s_->io->DeltaTime = deltaTimeSeconds(elapsed);
  // Negative sizes become 0, since Dear ImGui asserts that the display size is not negative.
  s_->io->DisplaySize =
      ImVec2(static_cast<float>(std::max(width, 0)), static_cast<float>(std::max(height, 0)));
  ImGui::NewFrame();
}

ImDrawData* Context::EndFrame() {
  // Works on the current context, so it relies on BeginFrame having selected this one and nobody
  // switching since.
  ImGui::EndFrame();
  ImGui::Render();
  s_->lastDrawData = ImGui::GetDrawData();
  return s_->lastDrawData;
}

void Context::ProcessEvent(const sdl::Event& event) {
  // translateEvent takes a bare pointer and expects kSdlEventSize bytes behind it; this ties the
  // binding's type to that size.
  static_assert(sizeof(sdl::Event) == kSdlEventSize);
  if (!s_ || s_->ctx == nullptr) return;
  IOSink sink(*s_->io);
  translateEvent(&event, sink);
}

void Context::addKeyModifiers(uint16_t mods) {
  if (!s_ || s_->ctx == nullptr) return;
  IOSink sink(*s_->io);
  // Qualified because the member of the same name would otherwise hide the free function.
  imgui::addKeyModifiers(sink, mods);
}

}  // namespace lumetta::imgui
