// The --verbose line of the data feed.
#include <gtest/gtest.h>

#include "app/startup/verbose_report.hpp"

namespace lumetta::app {
namespace {

// A feed in full play with every decoded item present, so a case changes only the one thing it is
// about.
playback::DataSnapshot playing() {
  playback::DataSnapshot d;
  d.HasStatus = true;
  d.Status.Unit = playback::UnitData;
  d.Status.State = playback::StatePlaying;
  d.HasData = true;
  d.State.Timecode = anc::Timecode{10, 20, 31, 15, false};
  d.State.CaptionData = true;
  d.State.Afd = anc::Afd{8, true};
  d.State.Packets = 3;
  return d;
}

TEST(DataVerboseLineTest, TableOfStates) {
  struct Case {
    const char* name;
    playback::DataSnapshot data;
    // Empty when no line is to be printed at all, which is so when the feed has no status.
    std::optional<std::string> want;
  };
  auto dropFrame = playing();
  // The last field marks drop frame and turns the last separator into a semicolon. The numbers are
  // padded to two digits, so 4 becomes 04.
  dropFrame.State.Timecode = anc::Timecode{1, 2, 3, 4, true};
  dropFrame.State.CaptionData = false;
  dropFrame.State.Afd.reset();
  dropFrame.State.DamagedGrains = 7;
  auto noTimecode = playing();
  noTimecode.State.Timecode.reset();
  // Keeps its decoded time code, captions and packets, so the state alone must hide them. The
  // count of damaged grains is still shown.
  auto reconnecting = playing();
  reconnecting.Status.State = playback::StateReconnecting;
  reconnecting.State.DamagedGrains = 2;
  // Has a status but no decoded data yet.
  auto connecting = playback::DataSnapshot{};
  connecting.HasStatus = true;
  connecting.Status.State = playback::StateConnecting;
  const std::vector<Case> cases = {
      {"playing", playing(), "data stats: playing tc=10:20:31:15 cc=yes afd=8 packets=3 errors=0"},
      {"drop frame, no captions, no AFD, damaged grains", dropFrame,
       "data stats: playing tc=01:02:03;04 cc=no afd=- packets=3 errors=7"},
      {"no time code", noTimecode, "data stats: playing tc=- cc=yes afd=8 packets=3 errors=0"},
      // What was decoded before the flow went away is not shown as current.
      {"reconnecting", reconnecting, "data stats: reconnecting tc=- cc=no afd=- packets=0 errors=2"},
      {"nothing decoded yet", connecting, "data stats: connecting tc=- cc=no afd=- packets=0 errors=0"},
      {"no data feed", playback::DataSnapshot{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dataVerboseLine(c.data), c.want);
  }
}

}  // namespace
}  // namespace lumetta::app
