#pragma once
// The settings panel's further tiles (tile 1 is the Video feed above them), shown with a grid: the
// list with Up, Down and Remove, and a domain and UUID to add one. Changes are sent with "Apply
// feeds", as the feeds' are. Main thread only.
#include <optional>
#include <string>
#include <vector>

#include "app/core/tile_layout.hpp"
#include "playback/config.hpp"

namespace lumetta::app {

struct TileEditorState {
  std::vector<playback::FeedConfig> tiles;  // tile 2 on
  std::string domain;                       // for "Add tile"
  std::string uuid;
  std::string problem;  // why the last "Add tile" was refused
  // "Layout": the typed text (empty: automatic), why the last Apply refused it, and the grid it set
  // (nullopt: the grid follows the tile count), which the frame loop reads.
  std::string layout;
  std::string layoutProblem;
  std::optional<TileGrid> grid;
  // Why the last "Add as tile" in the Flows list was refused.
  std::string listProblem;
};

// The edits, pure so that each can be tested: an index out of range changes nothing.
void moveTileUp(TileEditorState& s, std::size_t index);
void moveTileDown(TileEditorState& s, std::size_t index);
void removeTile(TileEditorState& s, std::size_t index);
// Adds the typed domain and UUID (trimmed) as the last tile; false, with the problem set, when the
// input is refused, the flow is tile 1's or another tile's already, or the grid is full.
bool addTile(TileEditorState& s, const playback::FeedConfig& firstTile);
// Adds a listed flow as the last tile, with the same refusals (the reason in listProblem).
bool addListedTile(TileEditorState& s, const playback::FeedConfig& firstTile,
                   const playback::FeedConfig& tile);

// Checks the layout text for tile 1 and the further tiles: false with layoutProblem set when refused.
bool layoutAccepted(TileEditorState& s);
// At Apply: sets the grid from an accepted layout text; a refused one leaves the grid as it was.
void applyLayout(TileEditorState& s);

void DrawTileEditor(TileEditorState& s, const playback::FeedConfig& firstTile);

}  // namespace lumetta::app
