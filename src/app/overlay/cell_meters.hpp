#pragma once
// A grid cell's audio bars: one vertical meter per channel of the tile's group audio along the
// cell's right edge, RMS as the bar, the peak and the two-second hold as ticks, on the same
// −60 … 0 dBFS scale as the Levels window, with a red cap while the channel clipped. A tile without
// audio shows none. The geometry is pure; only DrawCellMeters talks to Dear ImGui.
#include <optional>
#include <span>
#include <vector>

#include "app/core/tile_layout.hpp"
#include "base/clock.hpp"
#include "playback/level_meter.hpp"

struct ImDrawList;

namespace lumetta::app {

// Levels older than this are not shown: a meter feed whose writer stopped drops its bars rather
// than freezing them at the last batch.
inline constexpr base::Duration kCellMeterStale = std::chrono::milliseconds(500);

// Sizes in pixels; a bar is at most kCellMeterMaxBar wide and the bars take at most a quarter of the
// cell's width, narrowing as channels are added and keeping the first channels that fit.
inline constexpr float kCellMeterMargin = 6;
inline constexpr float kCellMeterMaxBar = 6;
inline constexpr float kCellMeterMinPitch = 2;
inline constexpr float kCellMeterCap = 4;  // the clip cap above each bar
inline constexpr float kCellMeterMinScale = 16;

struct CellMeterBar {
  float Left = 0, Right = 0;
  float Top = 0, Bottom = 0;  // of the scale: 0 dBFS at Top, −60 dBFS at Bottom
  float CapTop = 0;           // the clip cap runs from CapTop to Top
  std::optional<float> Rms;   // the bar's top; none at −60 dBFS and below
  std::optional<float> Peak;  // tick heights, none at the floor
  std::optional<float> Hold;
  double RmsDb = playback::kSilenceDb;  // for the bar's colour
  bool Clipped = false;
};

// The bars for a cell whose bottom stripHeight pixels hold its name strip; none when the cell is
// too small for a readable scale or there are no levels.
std::vector<CellMeterBar> cellMeterBars(const PixelRect& cell, float stripHeight,
                                        std::span<const playback::ChannelLevel> levels);

// The levels a cell shows: none while its meter follows no flow, before the first batch, or when
// the last batch is older than kCellMeterStale.
std::vector<playback::ChannelLevel> shownCellLevels(bool following, const playback::LevelsSnapshot& levels,
                                                    base::SteadyTime now);

void DrawCellMeters(ImDrawList* draw, std::span<const CellMeterBar> bars);

}  // namespace lumetta::app
