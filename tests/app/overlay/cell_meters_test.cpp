/*
 * Follows a tile's audio levels from the measured snapshot to the pixels of its cell.
 * shownCellLevels first decides whether the levels are fresh enough to show, cellMeterBars turns
 * them into bar geometry, and DrawTileCells paints the result. The first two are checked as plain
 * calculations with worked coordinates. The painting needs an ImGui frame, so its test looks for
 * the meter colours among the vertices of the background draw list.
 */
#include "app/overlay/cell_meters.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include "app/overlay/tile_cells.hpp"
#include "overlay_harness.hpp"

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;
using playback::ChannelLevel;

std::vector<ChannelLevel> channels(std::size_t n, double rmsDb = -20) {
  return std::vector<ChannelLevel>(n, ChannelLevel{-10, rmsDb, -6, false});
}

// Bars are laid out leftwards from 6 pixels inside the cell's right edge. In the stereo case two
// 6-pixel bars with a 2-pixel gap take 14, so the first starts at 394 - 14 = 380. In the narrow
// cell bars and gaps shrink to 1 pixel, and of 64 channels the first 20 fit: 20 + 19 = 39 pixels,
// starting at 154 - 39 = 115. A cell with no room for a scale or a bar gives an empty list.
TEST(CellMeters, BarsSitAtTheCellsRightEdgeAndNarrowAsChannelsAreAdded) {
  struct Case {
    const char* name;
    PixelRect cell;
    std::size_t channels;
    std::size_t bars;
    float firstLeft, barWidth, lastRight, top, bottom;
  };
  const Case cases[] = {
      {"stereo", {0, 0, 400, 300}, 2, 2, 380, 6, 394, 11, 274},
      {"a cell away from the origin", {640, 360, 640, 360}, 8, 8, 1212, 6, 1274, 371, 694},
      {"sixteen channels in a narrow cell", {0, 0, 160, 300}, 16, 16, 123, 1, 154, 11, 274},
      {"more channels than fit keep the first", {0, 0, 160, 300}, 64, 20, 115, 1, 154, 11, 274},
      {"too low for a scale", {0, 0, 400, 40}, 2, 0, 0, 0, 0, 0, 0},
      {"too narrow for a bar", {0, 0, 4, 300}, 2, 0, 0, 0, 0, 0, 0},
      {"no audio", {0, 0, 400, 300}, 0, 0, 0, 0, 0, 0, 0},
      {"an empty cell", {0, 0, 0, 0}, 2, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ChannelLevel> levels = channels(c.channels);
    const std::vector<CellMeterBar> bars = cellMeterBars(c.cell, 20, levels);
    ASSERT_EQ(bars.size(), c.bars);
    if (bars.empty()) continue;
    EXPECT_FLOAT_EQ(bars.front().Left, c.firstLeft);
    EXPECT_FLOAT_EQ(bars.front().Right - bars.front().Left, c.barWidth);
    EXPECT_FLOAT_EQ(bars.back().Right, c.lastRight);
    // Neighbours must not overlap; the small slack absorbs float rounding.
    for (std::size_t i = 1; i < bars.size(); ++i) EXPECT_GT(bars[i].Left, bars[i - 1].Right - 0.001f);
    EXPECT_FLOAT_EQ(bars.front().Top, c.top);
    EXPECT_FLOAT_EQ(bars.front().Bottom, c.bottom);
    EXPECT_LT(bars.front().CapTop, bars.front().Top);
    // The cap sits above the scale but must stay inside the cell, or it would paint over the tile
    // above.
    EXPECT_GE(bars.front().CapTop, static_cast<float>(c.cell.Y));
  }
}

TEST(CellMeters, LevelsOnTheDbfsScale) {
  // Scale from 11 (0 dBFS) to 274 (−60 dBFS) in a 400×300 cell.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double db;
    std::optional<float> y;
  };
  // The scale is 263 pixels long, so -30 dB lies at 11 + 263 / 2 = 142.5 and -6 dB at 11 + 26.3 =
  // 37.3. Levels above zero are clamped to the top, while the floor and anything lower give no
  // position at all.
  const Case cases[] = {
      {0, 11.0f},    {3, 11.0f},  // full scale and over sit at the top
      {-30, 142.5f}, {-60, {}},   // half way; the floor shows nothing
      {-80, {}},     {-inf, {}},  // below the floor and silence
      {-6, 37.3f},                // 0.9 of the scale
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    // All three levels get the same value, so one expected position serves for RMS, peak and hold.
    const std::vector<ChannelLevel> levels{ChannelLevel{c.db, c.db, c.db, false}};
    const std::vector<CellMeterBar> bars = cellMeterBars({0, 0, 400, 300}, 20, levels);
    ASSERT_EQ(bars.size(), 1u);
    for (const std::optional<float>& got : {bars[0].Rms, bars[0].Peak, bars[0].Hold}) {
      ASSERT_EQ(got.has_value(), c.y.has_value());
      if (got) {
        EXPECT_NEAR(*got, *c.y, 0.01);
      }
    }
    // The level itself is passed on unclamped, even when it has no position on the scale.
    EXPECT_EQ(bars[0].RmsDb, c.db);
  }
}

TEST(CellMeters, ClipIsShownPerChannel) {
  std::vector<ChannelLevel> levels = channels(3);
  levels[1].clipped = true;
  const std::vector<CellMeterBar> bars = cellMeterBars({0, 0, 400, 300}, 20, levels);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_FALSE(bars[0].Clipped);
  EXPECT_TRUE(bars[1].Clipped);
  EXPECT_FALSE(bars[2].Clipped);
}

TEST(CellMeters, OnlyFreshLevelsOfAFollowedFlowAreShown) {
  const base::SteadyTime now{std::chrono::seconds(100)};
  playback::LevelsSnapshot fresh;
  fresh.channels = channels(2);
  fresh.measuredAt = now - 100ms;
  playback::LevelsSnapshot old = fresh;
  old.measuredAt = now - kCellMeterStale - 1ms;
  playback::LevelsSnapshot edge = fresh;
  // A batch exactly at the age limit still counts as fresh; the one a millisecond older does not.
  edge.measuredAt = now - kCellMeterStale;
  playback::LevelsSnapshot never;
  struct Case {
    const char* name;
    bool following;
    const playback::LevelsSnapshot* levels;
    std::size_t shown;
  };
  const Case cases[] = {
      {"fresh", true, &fresh, 2},
      {"just within", true, &edge, 2},
      {"the writer stopped", true, &old, 0},
      {"no batch yet", true, &never, 0},
      {"the tile lost its audio", false, &fresh, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shownCellLevels(c.following, *c.levels, now).size(), c.shown);
  }
}

class CellMetersDrawn : public testing::OverlayHarness {
 protected:
  // Whether a vertex of the colour is in the background draw list after the cell is drawn.
  bool Drawn(const TileCellView& cell, ImU32 colour) {
    bool found = false;
    Frame([&] {
      DrawTileCells(std::span<const TileCellView>(&cell, 1));
      for (const ImDrawVert& v : ImGui::GetBackgroundDrawList()->VtxBuffer) found = found || v.col == colour;
    });
    return found;
  }
};

// The levels are put straight into the cell, so the freshness rule plays no part here. At -20 dB
// RMS the bars show green without red, and red appears once a channel is marked as clipped.
TEST_F(CellMetersDrawn, TheCellDrawsItsTilesBarsAndNothingWithoutAudio) {
  const ImU32 clipRed = IM_COL32(255, 0, 0, 255);
  const ImU32 quietGreen = IM_COL32(40, 190, 70, 255);
  struct Case {
    const char* name;
    std::vector<ChannelLevel> levels;
    bool red, green;
  };
  std::vector<ChannelLevel> clipped = channels(2);
  clipped[0].clipped = true;
  const Case cases[] = {
      {"no audio", {}, false, false},
      {"quiet sound", channels(2), false, true},
      {"a clipped channel", clipped, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TileCellView cell;
    cell.Tile = 1;
    cell.Place.Shown = true;
    cell.Place.Cell = {0, 0, 640, 360};
    cell.Place.Picture = cell.Place.Cell;
    cell.Name = "Camera 2";
    cell.Levels = c.levels;
    EXPECT_EQ(Drawn(cell, clipRed), c.red);
    EXPECT_EQ(Drawn(cell, quietGreen), c.green);
  }
}

}  // namespace
}  // namespace lumetta::app
