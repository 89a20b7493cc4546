// What the overlay shows of the data feed: the strip's text, the tags, and the Stats window's Data
// section.
#include "app/overlay/data_overlay.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/overlay/stats_window.hpp"
#include "app/overlay/tile_cells.hpp"
#include "overlay_harness.hpp"

namespace lumetta::app {
namespace {

using ::testing::ElementsAre;
using testing::OverlayHarness;
using testing::Section;

// Builds the healthy baseline that the tests copy and then spoil one aspect at a time. It returns
// by value, so a change to one copy never reaches another case. The packet counts per kind add up
// to Packets (1 + 1 + 1 = 3), and the Data section test prints them back.
playback::DataSnapshot playing() {
  playback::DataSnapshot d;
  d.HasStatus = true;
  d.Status.Unit = playback::UnitData;
  d.Status.State = playback::StatePlaying;
  d.Status.Feed = {"/dev/shm/mxl", "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d03", true};
  d.HasData = true;
  d.Label = "Lumetta Test Data";
  d.State.Timecode = anc::Timecode{10, 20, 31, 15, false};
  d.State.TimecodeRunning = true;
  d.State.CaptionsPresent = true;
  d.State.CaptionData = true;
  d.State.Afd = anc::Afd{8, true};
  d.State.Packets = 3;
  d.State.PacketsByKind[static_cast<int>(anc::PacketKind::Timecode)] = 1;
  d.State.PacketsByKind[static_cast<int>(anc::PacketKind::Cdp)] = 1;
  d.State.PacketsByKind[static_cast<int>(anc::PacketKind::Afd)] = 1;
  return d;
}

TEST(DataOverlayTextTest, StripAndTagsByState) {
  struct Case {
    const char* name;
    playback::DataSnapshot data;
    // No value means that no strip is drawn at all, which is a different result from an empty
    // text.
    std::optional<std::string> strip;
    std::vector<std::string> tags;
  };
  auto alarms = playing();
  // The last field marks drop frame and turns the final separator into a semicolon: 1, 2, 3, 4
  // reads 01:02:03;04, where the baseline reads 10:20:31:15.
  alarms.State.Timecode = anc::Timecode{1, 2, 3, 4, true};
  alarms.State.TimecodeStopped = true;
  alarms.State.TimecodeJump = true;
  // With caption data off the plain CC tag has to go, so CC LOST stands in its place and not
  // beside it.
  alarms.State.CaptionData = false;
  alarms.State.CaptionsLost = true;
  auto reconnecting = playing();
  // Only the state changes. The decoded time code and caption flags are still in the snapshot, so
  // an empty result shows that the state decides and not the presence of values.
  reconnecting.Status.State = playback::StateReconnecting;
  auto noTimecode = playing();
  noTimecode.State.Timecode.reset();
  const std::vector<Case> cases = {
      {"playing", playing(), "10:20:31:15", {"CC"}},
      {"every alarm, drop frame", alarms, "01:02:03;04", {"TC STOPPED", "TC JUMP", "CC LOST"}},
      {"reconnecting: nothing stale", reconnecting, std::nullopt, {}},
      {"no time code", noTimecode, std::nullopt, {"CC"}},
      {"no data feed", playback::DataSnapshot{}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(timecodeStripText(c.data), c.strip);
    std::vector<std::string> tags;
    for (const DataTag& t : dataTags(c.data)) tags.push_back(t.Text);
    EXPECT_EQ(tags, c.tags);
  }
  for (const DataTag& t : dataTags(alarms)) EXPECT_TRUE(t.Alarm) << t.Text;
  // The baseline yields the single tag CC, so index 0 is that one: information, not an alarm.
  EXPECT_FALSE(dataTags(playing())[0].Alarm);
}

class DataSectionTest : public OverlayHarness {
 protected:
  std::vector<std::string> draw(const OverlaySnapshots& snap) {
    return Frame([&] { DrawStatsWindow(open, 1280, snap, figures, std::nullopt); });
  }
  bool open = true;
  FrameLoopFigures figures{25, std::chrono::milliseconds(16), 0};
};

TEST_F(DataSectionTest, TheStatsWindowShowsTheDataFeed) {
  OverlaySnapshots snap;
  snap.data = playing();
  snap.data.State.DamagedGrains = 2;
  snap.data.State.LastDamage = "bad checksum (packet 2)";
  EXPECT_THAT(Section(draw(snap), "--- Data"),
              ElementsAre("--- Data", "Flow: Lumetta Test Data (d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d03)",
                          "State: playing", "Time code: 10:20:31:15 LTC (running)",
                          "Captions: data | AFD: 8 (16:9)", "Packets per grain: timecode 1, cdp 1, afd 1",
                          "Damaged grains: 2 | invalid: 0 | last: bad checksum (packet 2)"));
  // The same snapshot is drawn again. The live lines (time code, captions, packets) must vanish,
  // while the flow's name and the damage count stay and the error text follows the state.
  snap.data.Status.State = playback::StateReconnecting;
  snap.data.Status.Err = base::NewError("open data: mxl: flow not found");
  EXPECT_THAT(Section(draw(snap), "--- Data"),
              ElementsAre("--- Data", "Flow: Lumetta Test Data (d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d03)",
                          "State: reconnecting: open data: mxl: flow not found",
                          "Damaged grains: 2 | invalid: 0 | last: bad checksum (packet 2)"));
  // Without a data feed there is no section.
  EXPECT_THAT(Section(draw(OverlaySnapshots{}), "--- Data"), ElementsAre());
}

}  // namespace
}  // namespace lumetta::app

namespace lumetta::app {
namespace {

TEST(TileStripTest, TheTimeCodeFollowsTheName) {
  TileCellView cell;
  // Tiles count from 0 here and from 1 on screen, so 2 shows as 3.
  cell.Tile = 2;
  cell.Name = "Cam C";
  EXPECT_EQ(tileStripText(cell), "3  Cam C");
  cell.Timecode = timecodeStripText(playing());
  EXPECT_EQ(tileStripText(cell), "3  Cam C  10:20:31:15");
}

}  // namespace
}  // namespace lumetta::app
