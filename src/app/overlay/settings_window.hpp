#pragma once
// The "Settings & Info" window: a full-height panel on the left with the feed editor, the playlist
// panel (when a playlist is loaded), the hotkey list and the debug texts.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "app/overlay/command_sender.hpp"
#include "app/overlay/feed_editor.hpp"
#include "app/overlay/stats_window.hpp"
#include "app/overlay/tile_cells.hpp"

namespace lumetta::app {

inline constexpr float kSettingsWindowWidth = 700;

// Draws the body of the "Playlist" header; empty when no playlist is loaded (no header then).
using PlaylistPanelFn = std::function<void()>;

// The explanation shown in the debug texts when a sync request is not being honoured, or nothing.
std::optional<std::string> syncExplanation(const FeedEditorState& state,
                                           const std::optional<playback::SessionSnapshot>& session);

// The debug texts (the body of the "Debug Info" header).
void DrawDebugTexts(const FeedEditorState& state, const OverlaySnapshots& snapshots);

// Draws the window when `open` is set; its close button clears `open`. The "Show stats" check box
// edits statsWindowOpen. With a grid's cells, the heard tile can be chosen: the choice goes to
// hearTile.
void DrawSettingsWindow(bool& open, bool& statsWindowOpen, uint32_t swapchainHeight, FeedEditorState& state,
                        const OverlaySnapshots& snapshots, SessionCommandSender& sender,
                        const PlaylistPanelFn& playlistPanel, std::span<const TileCellView> cells = {},
                        std::optional<std::size_t>* hearTile = nullptr);

}  // namespace lumetta::app
