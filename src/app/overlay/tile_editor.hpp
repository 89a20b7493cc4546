#pragma once
// The settings panel's further tiles (tile 1 is the Video feed above them), shown with a grid: the
// list with Up, Down and Remove, and a domain and UUID to add one. Changes are sent with "Apply
// feeds", as the feeds' are; the list follows the grid that plays (tile_follow.hpp). Main thread
// only.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/tile_layout.hpp"
#include "playback/config.hpp"

namespace lumetta::app {

// A grid as the panel follows it: tile 1 (the video feed) and the further tiles, with the names a
// playlist gave them. No flows: no grid plays (a single flow or nothing).
struct PanelGrid {
  std::vector<playback::FeedConfig> flows;  // tile 1 first
  std::vector<std::string> labels;          // tile 1 first, as the session carries them
};

struct TileEditorState {
  std::vector<playback::FeedConfig> tiles;  // tile 2 on
  // The names a playlist gave the grid's flows: a tile keeps its name when it moves, a flow added
  // here has none (its own label is shown).
  std::vector<std::pair<playback::FeedConfig, std::string>> labels;
  // The grid last seen playing (nullopt before the first session), and whether the list holds
  // edits that were kept when another grid began to play.
  std::optional<PanelGrid> followed;
  bool editsKept = false;
  std::string domain;  // for "Add tile"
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
// When the grid set has too few cells for the tiles playing (a playlist entry with more tiles),
// what the window shows instead; nothing otherwise.
std::optional<std::string> layoutNote(const TileEditorState& s);

// The name a playlist gave the flow, or empty.
std::string tileLabel(const TileEditorState& s, const playback::FeedConfig& flow);

// True when the user asked to see the grid that plays instead of the kept edits.
bool DrawTileEditor(TileEditorState& s, const playback::FeedConfig& firstTile);

}  // namespace lumetta::app
