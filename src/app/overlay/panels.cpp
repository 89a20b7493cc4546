#include "app/overlay/panels.hpp"

#include <imgui.h>

#include "app/overlay/alarm_tags.hpp"
#include "app/overlay/data_overlay.hpp"
#include "app/overlay/hint.hpp"
#include "app/overlay/layout.hpp"
#include "app/overlay/levels_window.hpp"
#include "app/overlay/signal.hpp"

namespace lumetta::app {

void DrawOverlayPanels(OverlayWindowFlags& flags, uint32_t swapchainWidth, uint32_t swapchainHeight,
                       FeedEditorState& feeds, const OverlaySnapshots& snapshots,
                       const FrameLoopFigures& figures, SessionCommandSender& sender,
                       const PlaylistPanelFn& playlistPanel, std::span<const TileCellView> cells) {
  // The slate's words sit in the part of the picture the settings panel leaves free.
  const float covered =
      flags.settingsWindowOpen ? settingsPanelRect(swapchainWidth, swapchainHeight).Width : 0;
  // Decided once a frame: the slate and the Stats window say the same.
  const std::optional<NoSignal> signal = decideSignal(signalInputs(snapshots, figures));
  const bool grid = cells.size() > 1;
  if (grid) {
    DrawTileCells(cells);
  } else {
    DrawSignalSlate(signal, swapchainWidth, swapchainHeight, covered);
  }
  DrawStatsWindow(flags.statsWindowOpen, swapchainWidth, snapshots, figures, signal);
  if (grid && flags.statsWindowOpen) {
    // Appended to the window just drawn, which keeps its place and size.
    ImGui::Begin("Stats", &flags.statsWindowOpen);
    DrawTileTable(cells);
    ImGui::End();
  }
  DrawLevelsWindow(flags.levelsWindowOpen, swapchainWidth, swapchainHeight, snapshots.levels);
  // In a grid each cell carries its own tags; the data feed's strip belongs to the single picture.
  if (!grid) {
    DrawAlarmTags(snapshots.alarms, swapchainWidth, swapchainHeight, snapshots.media.Video.Width,
                  snapshots.media.Video.Height, covered);
    DrawDataOverlay(flags.timecodeStripShown, snapshots.data, swapchainWidth, swapchainHeight,
                    snapshots.media.Video.Width, snapshots.media.Video.Height);
  }
  refreshFeedEditor(feeds, snapshots.session);
  DrawSettingsWindow(flags.settingsWindowOpen, flags.statsWindowOpen, swapchainHeight, feeds, snapshots,
                     sender, playlistPanel, cells, &flags.hearTile);
  if (!flags.settingsWindowOpen) DrawHotkeyHint(ImGui::GetTime(), swapchainWidth, swapchainHeight);
}

}  // namespace lumetta::app
