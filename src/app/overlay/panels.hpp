#pragma once
// The overlay's windows in the order the frame loop builds them, between Context::BeginFrame and
// Context::EndFrame: "Stats", then the feed editor's refresh from the session snapshot, then
// "Settings & Info". With a grid (more than one cell) each cell carries its own slate and alarm
// tags instead of the whole window.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "app/overlay/command_sender.hpp"
#include "app/overlay/feed_editor.hpp"
#include "app/overlay/settings_window.hpp"
#include "app/overlay/stats_window.hpp"
#include "app/overlay/tile_cells.hpp"

namespace lumetta::app {

// The frame loop's two window flags: the windows' close buttons, "Show stats", F1 and F2 change them.
// The settings panel starts closed when the feeds come from the command line or a playlist.
struct OverlayWindowFlags {
  bool settingsWindowOpen = true;
  bool statsWindowOpen = false;
  bool levelsWindowOpen = false;   // F3: the audio level meters
  bool timecodeStripShown = true;  // T: the data feed's time code over the picture
  // The tile the settings panel chose to hear (its place in the grid); the frame loop takes it.
  std::optional<std::size_t> hearTile;
};

void DrawOverlayPanels(OverlayWindowFlags& flags, uint32_t swapchainWidth, uint32_t swapchainHeight,
                       FeedEditorState& feeds, const OverlaySnapshots& snapshots,
                       const FrameLoopFigures& figures, SessionCommandSender& sender,
                       const PlaylistPanelFn& playlistPanel, std::span<const TileCellView> cells = {});

}  // namespace lumetta::app
