/*
 * Runs overlay panels without a window or GPU and turns what they draw into lines of text. A frame
 * is logged to Dear ImGui's buffer, split and trimmed, and Section cuts one part out of the
 * result. Clicks and typed text are only queued, so they need a further Frame to take effect.
 */
#include "overlay_harness.hpp"

#include <chrono>

#include <imgui_internal.h>

#include "imgui/overlay_font.hpp"

namespace lumetta::app::testing {

namespace {

class NoClipboard final : public imgui::ClipboardHandler {
 public:
  std::string GetClipboard() override { return {}; }
  void SetClipboard(std::string_view) override {}
};
// Lives at namespace scope so that it outlasts each fixture's context.
NoClipboard noClipboard;

std::string trim(std::string s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

}  // namespace

std::vector<int> RecordingSender::Kinds() const {
  std::vector<int> k;
  for (const auto& c : sent) k.push_back(static_cast<int>(c.Kind));
  return k;
}

OverlayHarness::OverlayHarness() : ctx(imgui::Context::New(noClipboard)) {
  ctx.IO().IniFilename = nullptr;  // no layout file from tests
  imgui::AddOverlayFont(ctx.IO());
  // No renderer backend builds the font atlas here, and Dear ImGui needs it before the first
  // frame.
  ctx.IO().Fonts->Build();
}

OverlayHarness::~OverlayHarness() {
  ctx.Destroy();
}

std::vector<std::string> OverlayHarness::Frame(const std::function<void()>& draw, int width, int height) {
  using namespace std::chrono_literals;
  ctx.BeginFrame(16ms, width, height);
  // Depth 0: tree nodes and headers keep their real open state while logging.
  ImGui::LogToBuffer(0);
  draw();
  ImGuiContext& g = *ImGui::GetCurrentContext();
  // Copied before LogFinish, which clears the buffer.
  std::string text(g.LogBuffer.c_str());
  ImGui::LogFinish();
  ctx.EndFrame();

  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = trim(text.substr(start, nl - start));
    if (!line.empty()) lines.push_back(std::move(line));
    start = nl + 1;
  }
  return lines;
}

void OverlayHarness::Click(const char* window, const char* label) {
  ImGuiWindow* w = ImGui::FindWindowByName(window);
  ASSERT_NE(w, nullptr) << window;
  // The id is hashed from the window's own id, so this reaches items outside any pushed id scope.
  // The window must have been drawn in an earlier frame to be found.
  ImGui::ActivateItemByID(ImHashStr(label, 0, w->ID));
}

void OverlayHarness::Type(const char* utf8) {
  ctx.IO().AddInputCharactersUTF8(utf8);
}

std::vector<std::string> Section(const std::vector<std::string>& lines, const std::string& first) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& l : lines) {
    if (!in) {
      if (l == first) {
        in = true;
        out.push_back(l);
      }
      continue;
    }
    if (l.starts_with("---") || l.starts_with("###")) break;
    out.push_back(l);
  }
  return out;
}

}  // namespace lumetta::app::testing
