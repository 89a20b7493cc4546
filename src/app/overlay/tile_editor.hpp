#pragma once
// The settings panel's further tiles (tile 1 is the Video feed above them), shown with a grid: the
// list with Up, Down and Remove, and a domain and UUID to add one. Changes are sent with "Apply
// feeds", as the feeds' are. Main thread only.
#include <optional>
#include <string>
#include <vector>

#include "playback/config.hpp"

namespace lumetta::app {

struct TileEditorState {
  std::vector<playback::FeedConfig> tiles;  // tile 2 on
  std::string domain;                       // for "Add tile"
  std::string uuid;
  std::string problem;  // why the last "Add tile" was refused
};

// The edits, pure so that each can be tested: an index out of range changes nothing.
void moveTileUp(TileEditorState& s, std::size_t index);
void moveTileDown(TileEditorState& s, std::size_t index);
void removeTile(TileEditorState& s, std::size_t index);
// Adds the typed domain and UUID (trimmed) as the last tile; false, with the problem set, when the
// input is refused, the flow is tile 1's or another tile's already, or the grid is full.
bool addTile(TileEditorState& s, const playback::FeedConfig& firstTile);

void DrawTileEditor(TileEditorState& s, const playback::FeedConfig& firstTile);

}  // namespace lumetta::app
