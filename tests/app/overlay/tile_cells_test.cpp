/*
 * Checks how the inputs of one grid tile become the view shown on its cell and in the stats table.
 * live() gives a tile that plays with fresh frames; the tests change some fields and pass it to
 * tileCellView, and the name strip and table row are then read off the view. Silence is settled in
 * a later step: markSilenceOnHeard goes over all the cells together, since the tag depends on
 * which one is heard, and rewrites their alarm lists in place.
 */
#include "app/overlay/tile_cells.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;
using playback::FeedConfig;

// One flow serves as the tile's feed, its status's feed and the source of its media figures, so
// that the figures count as the tile's own.
const FeedConfig kFeed{"/dev/shm/a", "5fbec3b1-1b0f-417d-9059-8b94a47197ed", true};

playback::PlaybackStatusSnapshot videoStatus(playback::State state, std::int64_t attempt = 1,
                                             base::Error err = {}) {
  playback::PlaybackStatusSnapshot s;
  s.HasVideo = true;
  s.Video.State = state;
  s.Video.Attempt = attempt;
  s.Video.Feed = kFeed;
  s.Video.Err = std::move(err);
  return s;
}

TileCellInputs live() {
  TileCellInputs in;
  // Counted from zero: the strip and the table show this tile as 3.
  in.Tile = 2;
  in.Feed = kFeed;
  in.Statuses = videoStatus(playback::StatePlaying);
  in.SinceShownFrame = 10ms;
  in.Media.Available = true;
  in.Media.Source = kFeed;
  in.Media.DeclaredFPS = 25;
  return in;
}

TEST(TileCells, EachCellJudgesItsOwnTile) {
  struct Case {
    const char* name;
    std::function<void(TileCellInputs&)> change;
    bool noSignal;
    // Empty means that the wording is not checked, only whether there is a signal.
    std::string detailStart;
  };
  const Case cases[] = {
      {"playing with fresh frames is live", [](TileCellInputs&) {}, false, ""},
      {"its writer restarting",
       [](TileCellInputs& in) {
         // The tile has no frame either, but the reconnecting feed is the reason given.
         in.Statuses = videoStatus(playback::StateReconnecting, 3, base::NewError("flow not found"));
         in.SinceShownFrame.reset();
       },
       true, "reconnecting"},
      {"a frame older than two periods of its own rate",
       [](TileCellInputs& in) { in.SinceShownFrame = 200ms; }, true, ""},
      {"the same age at another tile's rate does not count: the fallback period holds",
       [](TileCellInputs& in) {
         // At 100 frames a second 60 ms would be a stall, as two periods are 20 ms. The figures
         // belong to another UUID, so that rate is ignored and 60 ms is within two fallback
         // periods.
         in.Media.Source = FeedConfig{"/dev/shm/a", "other", true};
         in.Media.DeclaredFPS = 100;
         in.SinceShownFrame = 60ms;
       },
       false, ""},
      {"no frame shown yet", [](TileCellInputs& in) { in.SinceShownFrame.reset(); }, true, ""},
      {"a tile without a flow has nothing to judge",
       [](TileCellInputs& in) {
         // Without a feed the missing frame is no fault, so no signal text is made.
         in.Feed = {};
         in.SinceShownFrame.reset();
       },
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each row, so one row's change cannot reach the next.
    TileCellInputs in = live();
    c.change(in);
    const TileCellView v = tileCellView(in, {}, 1ms);
    EXPECT_EQ(v.Signal.has_value(), c.noSignal);
    if (v.Signal && !c.detailStart.empty()) {
      EXPECT_TRUE(v.Signal->detail.starts_with(c.detailStart)) << v.Signal->detail;
    }
    EXPECT_EQ(v.Tile, 2u);
  }
}

TEST(TileCells, NameStripAndAlarmTags) {
  TileCellInputs in = live();
  in.Alarms.frozen = true;
  in.Alarms.black = true;
  FlowListSnapshot flows;
  // The flow list is still empty here and the tile has no label of its own, which leaves the UUID
  // to name it.
  TileCellView v = tileCellView(in, flows, 1ms);
  EXPECT_EQ(tileStripText(v), "3  5fbec3b1") << "the UUID's first block while the listing has no label";
  EXPECT_EQ(v.Alarms, (std::vector<std::string>{"FROZEN", "BLACK"}));

  mxl::FlowSummary f;
  f.id = kFeed.UUID;
  f.label = "Camera 3";
  // The listing is matched by domain and flow id, so both have to equal the tile's feed for the
  // label to be found.
  flows.domains.push_back(DomainFlows{kFeed.Domain, "", {f}});
  EXPECT_EQ(tileStripText(tileCellView(in, flows, 1ms)), "3  Camera 3");
}

TEST(TileCells, SilenceIsTheHeardTilesWhicheverTileItIs) {
  std::vector<TileCellView> cells(3);
  cells[0].Alarms = {"SILENCE", "FROZEN"};  // tile 1 carries the session's alarms
  cells[2].Heard = true;
  cells[2].Alarms = {"BLACK"};
  // SILENCE leaves cell 0, where the session's alarms arrived, and goes to the front of the heard
  // cell's list. The other tags stay where they are.
  markSilenceOnHeard(cells, true);
  EXPECT_EQ(cells[0].Alarms, (std::vector<std::string>{"FROZEN"}));
  EXPECT_TRUE(cells[1].Alarms.empty());
  EXPECT_EQ(cells[2].Alarms, (std::vector<std::string>{"SILENCE", "BLACK"}));
  // A second pass with no silence takes the tag away again, so the call can be repeated on the
  // same cells.
  markSilenceOnHeard(cells, false);
  EXPECT_EQ(cells[2].Alarms, (std::vector<std::string>{"BLACK"}));
}

// A cell is tagged if its own audio is silent, or if it is the heard one and the heard sound is
// silent.
TEST(TileCells, SilenceIsAlsoEachTilesOwnWhenItsGroupAudioIsSilent) {
  struct Case {
    const char* name;
    bool heardSilent;
    std::vector<bool> ownSilent;  // per cell; cell 1 is heard
    std::vector<bool> tagged;
  };
  const Case cases[] = {
      {"a silent tile that is not heard", false, {false, false, true}, {false, false, true}},
      {"the heard sound silent, its tile's own audio too", true, {false, true, false}, {false, true, false}},
      {"the heard sound (-a) silent, the tiles' own audio not",
       true,
       {false, false, false},
       {false, true, false}},
      {"the heard tile's own audio silent, the heard sound (-a) not",
       false,
       {false, true, false},
       {false, true, false}},
      {"nothing silent", false, {false, false, false}, {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TileCellView> cells(3);
    // No row marks this cell silent, so the tag it starts with has to go in all of them.
    cells[0].Alarms = {"SILENCE"};  // tile 1 carries the session's alarms, the heard sound's
    cells[1].Heard = true;
    cells[2].Alarms = {"FROZEN"};
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i].Silent = c.ownSilent[i];
    markSilenceOnHeard(cells, c.heardSilent);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      EXPECT_EQ(!cells[i].Alarms.empty() && cells[i].Alarms.front() == "SILENCE", c.tagged[i])
          << "cell " << i;
      // One tag at most, even where both causes hold for the heard cell, as in the second row.
      EXPECT_EQ(std::count(cells[i].Alarms.begin(), cells[i].Alarms.end(), "SILENCE"), c.tagged[i] ? 1 : 0);
    }
    EXPECT_EQ(cells[2].Alarms.back(), "FROZEN");
  }
}

TEST(TileCells, TheStatsTableRow) {
  TileCellInputs in = live();
  in.FPS = 24.96;
  in.Dropped = 3;
  // 41.25 ms is shown as 41.2.
  in.Latency = 41'250us;
  in.Label = "Camera 3";
  in.Alarms.frozen = true;
  EXPECT_EQ(tileTableRow(tileCellView(in, {}, 1ms)),
            (std::vector<std::string>{"3", "Camera 3", "playing", "25.0", "3", "41.2 ms", "FROZEN"}));
  in.Statuses = videoStatus(playback::StateReconnecting, 2, base::NewError("gone"));
  in.Latency.reset();
  // With the alarms cleared, the last column is left to NO SIGNAL. A missing latency shows as a
  // dash.
  in.Alarms = {};
  EXPECT_EQ(tileTableRow(tileCellView(in, {}, 1ms)),
            (std::vector<std::string>{"3", "Camera 3", "reconnecting", "25.0", "3", "-", "NO SIGNAL"}));
  // With no video status at all the state column falls back to "idle".
  in.Statuses = {};
  EXPECT_EQ(tileTableRow(tileCellView(in, {}, 1ms))[2], "idle");
}

}  // namespace
}  // namespace lumetta::app
