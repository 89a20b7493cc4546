#pragma once
// A headless Dear ImGui context for the overlay panels: frames are built as the frame loop builds
// them, the texts the windows show are captured with Dear ImGui's own text logging, and clicks are
// delivered by item identifier (what a mouse click on the item does).
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/overlay/command_sender.hpp"
#include "imgui/context.hpp"

namespace lumetta::app::testing {

class RecordingSender final : public SessionCommandSender {
 public:
  std::vector<playback::SessionCommand> sent;
  void Send(playback::SessionCommand cmd) override { sent.push_back(std::move(cmd)); }
  std::vector<int> Kinds() const;
};

class OverlayHarness : public ::testing::Test {
 protected:
  OverlayHarness();
  ~OverlayHarness() override;

  // Runs one frame of `draw` at the given display size and returns the logged lines, each trimmed.
  std::vector<std::string> Frame(const std::function<void()>& draw, int width = 1280, int height = 720);
  // Queues a click on the item `label` of window `window`; it happens in the next Frame.
  void Click(const char* window, const char* label);
  // Queues keyboard focus (text entry) on a text field of `window`.
  void Focus(const char* window, const char* label) { Click(window, label); }
  void Type(const char* utf8);

  imgui::Context ctx;
};

// The lines from the first that equals `first` up to (not including) the next separator or header
// line ("---", "###" or "-----...").
std::vector<std::string> Section(const std::vector<std::string>& lines, const std::string& first);

}  // namespace lumetta::app::testing
