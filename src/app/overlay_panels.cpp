/*
 * Draws one frame of the overlay from a single set of snapshots and figures. The feed editor is
 * refreshed from the session snapshot before the settings window uses it, so the window works on
 * this frame's state.
 */
#include "app/overlay_panels.hpp"

#include "app/overlay_hint.hpp"
#include "app/overlay_signal.hpp"

namespace lumetta::app {

void DrawOverlayPanels(OverlayWindowFlags& flags, uint32_t swapchainWidth, uint32_t swapchainHeight,
                       FeedEditorState& feeds, const OverlaySnapshots& snapshots,
                       const FrameLoopFigures& figures, SessionCommandSender& sender,
                       const PlaylistPanelFn& playlistPanel) {
  DrawSignalSlate(decideSignal(signalInputs(snapshots, figures)), swapchainWidth, swapchainHeight);
  DrawStatsWindow(flags.statsWindowOpen, swapchainWidth, snapshots, figures);
  refreshFeedEditor(feeds, snapshots.session);
  DrawSettingsWindow(flags.settingsWindowOpen, flags.statsWindowOpen, swapchainHeight, feeds, snapshots,
                     sender, playlistPanel);
  // Read after the settings window is drawn, so the hint follows the flag as that call left it.
  if (!flags.settingsWindowOpen) DrawHotkeyHint(ImGui::GetTime(), swapchainWidth, swapchainHeight);
}

}  // namespace lumetta::app
