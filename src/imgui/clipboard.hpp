#pragma once
// Dear ImGui's clipboard requests, served by whoever owns the system clipboard.
#include <string>
#include <string_view>

namespace lumetta::imgui {

class ClipboardHandler {
 public:
  virtual ~ClipboardHandler() = default;
  // The clipboard text; empty when there is none.
  virtual std::string GetClipboard() = 0;
  virtual void SetClipboard(std::string_view text) = 0;
};

// The system clipboard through the SDL3 binding. Stateless; SDL must be loaded before Dear ImGui
// first asks for the clipboard (a copy or paste inside a frame).
class sdlClipboardHandler final : public ClipboardHandler {
 public:
  std::string GetClipboard() override;
  void SetClipboard(std::string_view text) override;
};

// The process-wide instance Context installs by default.
ClipboardHandler& SdlClipboard();

}  // namespace lumetta::imgui
