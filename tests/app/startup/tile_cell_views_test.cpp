#include <gtest/gtest.h>

#include "app/startup/window_host.hpp"

namespace lumetta::app {
namespace {

// The program's data feed playing with a time code: what tile 1's name strip carries.
playback::DataSnapshot liveTimecode() {
  playback::DataSnapshot d;
  d.HasStatus = true;
  d.Status.State = playback::StatePlaying;
  d.HasData = true;
  d.State.Timecode = anc::Timecode{10, 0, 1, 2};
  return d;
}

TEST(TileCellViews, TheTKeyHidesTheTimeCodeInTheCellsAsOverTheSinglePicture) {
  OverlaySnapshots snapshots;
  snapshots.data = liveTimecode();
  const TileFigures tile{0, TileCell{{0, 0, 960, 540}, {0, 0, 960, 540}, true}};
  const playerPlayback playback;  // no further tiles
  struct Case {
    bool shown;
    std::optional<std::string> timecode;
  };
  for (const Case& c : {Case{true, "10:00:01:02"}, Case{false, std::nullopt}}) {
    listedNames names;
    const std::vector<TileCellView> cells =
        tileCellViews(std::span(&tile, 1), snapshots, FrameLoopFigures{}, playback, names, c.shown);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].Timecode, c.timecode) << "shown: " << c.shown;
  }
}

}  // namespace
}  // namespace lumetta::app
