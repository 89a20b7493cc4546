#include "app/overlay_panels.hpp"

namespace lumetta::app {

void DrawOverlayPanels(OverlayWindowFlags& flags, uint32_t swapchainWidth, uint32_t swapchainHeight,
                       FeedEditorState& feeds, const OverlaySnapshots& snapshots,
                       const FrameLoopFigures& figures, SessionCommandSender& sender,
                       const PlaylistPanelFn& playlistPanel) {
  DrawStatsWindow(flags.statsWindowOpen, swapchainWidth, snapshots, figures);
  refreshFeedEditor(feeds, snapshots.session);
  DrawSettingsWindow(flags.settingsWindowOpen, flags.statsWindowOpen, swapchainHeight, feeds, snapshots,
                     sender, playlistPanel);
}

}  // namespace lumetta::app
