// Drops within one uninterrupted run of a feed; stops and reconnects start new runs, and only a
// worker's new attempt counts as an outage.
#include "app/loop/run_tracker.hpp"

#include <gtest/gtest.h>

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;
using playback::FeedConfig;

// One frame and the tracker's expected answers after it. The dropped count belongs to that frame
// alone, while outages and outage time are running totals, so they repeat in later rows.
struct Step {
  const char* what;
  base::Duration at;    // since the start
  bool planned = true;  // the plan names the video feed in the iteration before the frame
  std::uint64_t generation = 1;
  const char* uuid = "v";
  std::uint64_t index = 0;
  std::int64_t attempt = 1;  // the picture's worker reports
  std::uint64_t wantDropped = 0;
  std::uint64_t wantOutages = 0;
  base::Duration wantOutageTime{0};
};

// Within a run, the frames missed are the index step less one: 101 to 104 gives 2. A higher
// attempt for the same feed and generation ends the run and adds the time between the two frames
// to the outage: 5120 - 120 = 5000 ms, later 200 ms more. A stop, a new generation, another feed
// or a falling index also starts a new run, but without an outage.
TEST(FrameRunTracker, DropsWithinARunOutagesBetweenRuns) {
  const Step steps[] = {
      {"first frame, no status yet", 0ms, true, 1, "v", 100, 0, 0, 0, 0ms},
      {"the status arrives: attempt 1 adopted", 40ms, true, 1, "v", 101, 1, 0, 0, 0ms},
      {"two frames missed within the run", 120ms, true, 1, "v", 104, 1, 2, 0, 0ms},
      {"the writer was gone: attempt 3, far ahead", 5120ms, true, 1, "v", 229, 3, 0, 1, 5000ms},
      {"the new run counts again", 5200ms, true, 1, "v", 231, 3, 1, 1, 5000ms},
      {"the user stopped and resumed: attempt 1 of a new worker", 12200ms, false, 1, "v", 406, 1, 0, 1,
       5000ms},
      {"and the run after it", 12240ms, true, 1, "v", 407, 1, 0, 1, 5000ms},
      {"a reconnect between two frames without a stop", 12440ms, true, 1, "v", 420, 2, 0, 2, 5200ms},
      {"a new runtime generation (sync toggled)", 13440ms, true, 2, "v", 445, 1, 0, 2, 5200ms},
      {"another feed", 14000ms, true, 2, "w", 9, 1, 0, 2, 5200ms},
      {"a status not reported yet does not break the run", 14040ms, true, 2, "w", 11, 0, 1, 2, 5200ms},
      {"an index going back restarts without an outage", 14080ms, true, 2, "w", 3, 1, 0, 2, 5200ms},
  };
  FrameRunTracker t;
  const base::SteadyTime t0{};
  std::uint64_t dropped = 0;
  for (const Step& s : steps) {
    // The iteration is reported before its frame, so an unplanned one has already broken the run
    // when the next frame arrives and its index jump is not counted as loss.
    t.OnIteration(s.planned);
    const std::uint64_t d =
        t.OnFrame(t0 + s.at, s.generation, FeedConfig{"/d", s.uuid, true}, s.index, s.attempt);
    dropped += d;
    EXPECT_EQ(d, s.wantDropped) << s.what;
    EXPECT_EQ(t.Outages(), s.wantOutages) << s.what;
    EXPECT_EQ(t.OutageTime(), s.wantOutageTime) << s.what;
  }
  EXPECT_EQ(dropped, 4u) << "of 300 index steps, only the 4 missed within runs";
}

TEST(FrameRunTracker, IterationsWithTheFeedPlannedDoNotInterrupt) {
  FrameRunTracker t;
  const base::SteadyTime t0{};
  t.OnFrame(t0, 1, FeedConfig{"/d", "v", true}, 10, 1);
  for (int i = 0; i < 5; ++i) t.OnIteration(true);
  // Indices 11 to 14 never came, hence 4; planned iterations without a frame leave the run open.
  EXPECT_EQ(t.OnFrame(t0 + 200ms, 1, FeedConfig{"/d", "v", true}, 15, 1), 4u)
      << "a stall within a run is loss";
  EXPECT_EQ(t.Outages(), 0u);
}

}  // namespace
}  // namespace lumetta::app
