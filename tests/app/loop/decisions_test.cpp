// The frame loop's pure decisions: drop counting, the statistics window and line, the pacing slot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "app/loop/drop_tracker.hpp"
#include "app/loop/frame_stats.hpp"

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;
using playback::FeedConfig;
using ::testing::ElementsAre;

TEST(DropTracker, CountsGapsWithinOneStreamAndRestartsOnAnyBreak) {
  const FeedConfig a{"/dev/shm/mxl", "uuid-a", true};
  const FeedConfig b{"/dev/shm/mxl", "uuid-b", true};
  const FeedConfig aOtherDomain{"/dev/shm/mxl/", "uuid-a", true};
  const FeedConfig aInactive{"/dev/shm/mxl", "uuid-a", false};
  struct Step {
    std::uint64_t generation;
    FeedConfig source;
    std::uint64_t index;
    std::uint64_t want;
  };
  const Step steps[] = {
      {1, a, 10, 0},             // first frame: the tracker starts
      {1, a, 11, 0},             // consecutive
      {1, a, 15, 3},             // 12, 13, 14 missed
      {1, a, 15, 0},             // a repeated index restarts
      {1, a, 14, 0},             // backwards restarts
      {1, a, 16, 1},             // counted from the restart at 14
      {2, a, 20, 0},             // a new generation restarts
      {2, b, 25, 0},             // another flow restarts
      {2, aOtherDomain, 26, 0},  // another domain text is another source
      {2, aOtherDomain, 30, 3},
      {2, aInactive, 31, 0},  // the active flag is not part of the source
  };
  DropTracker t;
  for (const Step& s : steps) {
    EXPECT_EQ(t.Observe(s.generation, s.source, s.index), s.want)
        << "generation " << s.generation << " " << s.source.Domain << " " << s.source.UUID << " index "
        << s.index;
  }
  // aInactive has a's domain and UUID: it restarted only because the domain changed back.
  EXPECT_EQ(t.Observe(2, a, 33), 1u);
}

TEST(DropTracker, HugeIndexJumpsDoNotWrap) {
  DropTracker t;
  const FeedConfig a{"/d", "u", true};
  t.Observe(1, a, 0);
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(t.Observe(1, a, max), max - 1);
  EXPECT_EQ(t.Observe(1, a, 0), 0u) << "wrapping to 0 is going backwards";
}

TEST(StatisticsLine, OneDecimalForTheRateTwoForTheFrameTimeInWholeMicroseconds) {
  EXPECT_EQ(statisticsLine(25.0, 3, 42, 1'234'567ns), "fps=25.0 dropped=3 idx=42 frameTime=1.23ms\n");
  EXPECT_EQ(statisticsLine(49.96, 0, 0, 0ns), "fps=50.0 dropped=0 idx=0 frameTime=0.00ms\n");
  EXPECT_EQ(statisticsLine(0.04, 18446744073709551615ull, 18446744073709551615ull, 16'999ns),
            "fps=0.0 dropped=18446744073709551615 idx=18446744073709551615 frameTime=0.02ms\n");
  // Whole microseconds first: 1.9999 ms is 1999 us, printed 2.00 by the rounding of %.2f.
  EXPECT_EQ(statisticsLine(1, 0, 1, 1'999'900ns), "fps=1.0 dropped=0 idx=1 frameTime=2.00ms\n");
  EXPECT_EQ(statisticsLine(1, 0, 1, 12'344'999ns), "fps=1.0 dropped=0 idx=1 frameTime=12.34ms\n");
}

TEST(FrameStatsWindow, OneLinePerCompletedSecondWithTheWindowsCounts) {
  const base::SteadyTime t0{};
  FrameStatsWindow w(t0);
  // 25 frames 40 ms apart: the 25th arrives at exactly 1 s and completes the window.
  std::vector<std::string> lines;
  for (int i = 1; i <= 25; ++i) {
    auto line = w.OnFrame(t0 + i * 40ms, i == 10 ? 2 : 0, 100 + i, 5ms);
    if (line) lines.push_back(*line);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "fps=25.0 dropped=2 idx=125 frameTime=5.00ms\n");
  EXPECT_DOUBLE_EQ(w.DisplayedFPS(), 25.0);
  EXPECT_EQ(w.WindowFrames(), 0u);
  EXPECT_EQ(w.WindowDropped(), 0u);
  // The next window: 10 frames over 1.25 s is 8 fps; the drops of the window start from 0, the
  // total keeps counting.
  for (int i = 1; i <= 9; ++i) EXPECT_FALSE(w.OnFrame(t0 + 1s + i * 100ms, 1, 200 + i, 1ms));
  auto line = w.OnFrame(t0 + 2250ms, 0, 300, 1ms);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "fps=8.0 dropped=9 idx=300 frameTime=1.00ms\n");
  EXPECT_EQ(w.DroppedTotal(), 11u);
}

TEST(FrameStatsWindow, WithoutFramesNoLineAndTheRateKeepsItsValue) {
  const base::SteadyTime t0{};
  FrameStatsWindow w(t0);
  ASSERT_TRUE(w.OnFrame(t0 + 2s, 0, 1, 0ns));  // one frame in 2 s: 0.5 fps
  EXPECT_DOUBLE_EQ(w.DisplayedFPS(), 0.5);
  // A long gap with no frames writes nothing; the first frame after it completes the window with
  // the time that really passed (fractional seconds included).
  auto line = w.OnFrame(t0 + 2s + 4'000'000'001ns, 0, 2, 0ns);
  ASSERT_TRUE(line);
  EXPECT_NEAR(w.DisplayedFPS(), 0.25, 1e-9);
  EXPECT_EQ(*line, "fps=0.2 dropped=0 idx=2 frameTime=0.00ms\n");
}

TEST(PaceDelay, TheRestOfASixtiethOfASecond) {
  EXPECT_EQ(paceDelay(0ns), 16'666'666ns);
  EXPECT_EQ(paceDelay(6'666'666ns), 10ms);
  EXPECT_EQ(paceDelay(16'666'666ns), 0ns);
  EXPECT_EQ(paceDelay(40ms), 0ns);
  EXPECT_EQ(paceDelay(-1ms), 17'666'666ns) << "a clock step backwards still sleeps a bounded time";
}
}  // namespace
}  // namespace lumetta::app
