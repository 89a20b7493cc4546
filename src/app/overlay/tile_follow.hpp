#pragma once
// The settings panel's tile list follows the grid that plays. When a playlist entry's tiles begin
// to play, the list shows them (tile 1 in the Video fields, the names the entry gives), so that
// Apply acts on what is on screen. Edits not applied yet are never thrown away: when another grid
// begins to play over them they stay, with a note, until the user applies them or asks for the
// playing tiles. A single flow's session leaves the Video fields as typed. Main thread only.
#include <vector>

#include "app/overlay/feed_editor.hpp"
#include "playback/config.hpp"

namespace lumetta::app {

// The grid a session plays: no flows when it has no further tiles.
PanelGrid playingGrid(const playback::SessionConfig& desired);

// Run with each session snapshot: takes a newly playing grid into the list unless the list holds
// edits, which are kept (editsKept set).
void followPlayingGrid(FeedEditorState& s, const playback::SessionConfig& desired);

// "Show playing tiles": the grid last seen playing replaces the kept edits.
void showPlayingGrid(FeedEditorState& s);

// The names to send with Apply, tile 1 first: empty when no tile has one.
std::vector<std::string> tileLabelsToSend(const FeedEditorState& s);

}  // namespace lumetta::app
