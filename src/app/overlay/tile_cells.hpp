#pragma once
// A grid's cells in the overlay: each tile's name strip along the bottom of its cell, its alarm
// tags in the picture's top-left corner, and its own no-signal slate with the reason, so a lost
// tile says so in its cell and nowhere else. Dear ImGui draw lists only; main thread.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/core/flow_list_refresher.hpp"
#include "app/core/tile_layout.hpp"
#include "app/overlay/signal_state.hpp"
#include "playback/level_meter.hpp"
#include "playback/media_stats.hpp"
#include "playback/signal_alarms.hpp"
#include "playback/status_store.hpp"

namespace lumetta::app {

struct TileCellView {
  std::size_t Tile = 0;  // from 0; the strip says Tile + 1, the key that picks it
  TileCell Place;
  std::string Name;                            // the flow's label, else the UUID's first block
  std::vector<std::string> Alarms;             // "FROZEN", "BLACK", ...
  std::optional<NoSignal> Signal;              // set while the tile's picture is not live
  bool Heard = false;                          // its sound is the one heard: a marked border
  std::optional<std::string> Timecode;         // of the data flow in the tile's group, while it plays
  std::vector<playback::ChannelLevel> Levels;  // of the audio flow in its group; empty: no bars
  bool Silent = false;                         // the audio flow in its group is silent (its meter's alarm)
  // For the Stats table.
  std::string State;                      // its worker's, "idle" before one reported
  double FPS = 0;                         // displayed
  std::uint64_t Dropped = 0;              // within uninterrupted runs
  std::optional<base::Duration> Latency;  // grain age at presentation
};

// One tile's snapshots of a turn, as its cell needs them.
struct TileCellInputs {
  std::size_t Tile = 0;
  TileCell Place;
  playback::FeedConfig Feed;                      // the desired feed of the tile
  playback::Unit Unit = playback::UnitVideo;      // whose status carries its picture
  playback::PlaybackStatusSnapshot Statuses;      // of its worker
  std::optional<base::Duration> SinceShownFrame;  // from the frame loop
  playback::AlarmsSnapshot Alarms;
  playback::VideoMediaStats Media;
  std::string Label;       // the name a playlist gives the tile; empty: the flow's label
  std::string LastListed;  // the flow's label when it was last listed
  double FPS = 0;
  std::uint64_t Dropped = 0;
  std::optional<base::Duration> Latency;
};

// The cell of a tile: its name from the listing, its alarm tags, and its slate when its picture is
// not live, judged as the single picture is (loopTime: the frame loop's last iteration).
TileCellView tileCellView(const TileCellInputs& in, const FlowListSnapshot& flows, base::Duration loopTime);

// "1  Camera 1": the key's number, then the name; then the time code when there is one.
std::string tileStripText(const TileCellView& cell);

void DrawTileCells(std::span<const TileCellView> cells);

// The SILENCE tag goes first on each cell whose own group audio is silent, and on the heard cell
// while the sound heard is (with -a, a flow no tile's group may hold); on no other.
void markSilenceOnHeard(std::vector<TileCellView>& cells, bool silence);

// One row of the Stats window's tile table: tile, label, state, fps, dropped, latency, alarms.
std::vector<std::string> tileTableRow(const TileCellView& cell);
// The table, appended to the open "Stats" window.
void DrawTileTable(std::span<const TileCellView> cells);

}  // namespace lumetta::app
