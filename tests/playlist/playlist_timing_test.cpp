/*
 * Tests the four timing transitions, start, pause, resume and expire, as pure functions from a
 * state, a revision and a time to a new state and a changed flag. The helpers build typical
 * states, the table feeds one state to one function per row, and the last two tests pass the
 * result of one transition on to the next. No real clock is read: times are offsets from a fixed
 * point, so limits can be checked to the nanosecond.
 */
#include "playback/playlist_timing.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "playlist_fixtures.hpp"

namespace lumetta::playback {
namespace {

using namespace std::chrono_literals;
using base::Duration;
using base::SteadyTime;

// Lies well past the clock's epoch, so a deadline computed from it cannot be mistaken for the
// default Deadline, which is the epoch itself.
const SteadyTime T0 = SteadyTime{} + 1000s;

// An entry that has not begun to play: the full duration remains and no flag is set. A duration of
// zero makes a manual entry, one that no timer ends, and start, pause and resume leave it alone.
PlaylistTimingState waiting(std::uint64_t rev, Duration d) {
  PlaylistTimingState t;
  t.Revision = rev;
  t.Duration = d;
  t.Remaining = d;
  return t;
}

// Remaining keeps the value it had at the start and does not count down while the entry runs; the
// time left follows from Deadline. A 5s entry started at T0 therefore still shows 5s remaining,
// with its deadline at T0 + 5s.
PlaylistTimingState running(std::uint64_t rev, Duration d, SteadyTime deadline) {
  PlaylistTimingState t = waiting(rev, d);
  t.Ready = true;
  t.Started = true;
  t.Deadline = deadline;
  return t;
}

// Works on its own copy of the state, so the base states in timingRows can be reused by many rows
// without one row changing another.
template <class F>
PlaylistTimingState with(PlaylistTimingState t, F f) {
  f(t);
  return t;
}

// The transitions share one signature, so a plain function pointer is enough to pick the one under
// test.
struct TimingRow {
  std::string name;
  PlaylistTimingResult (*fn)(const PlaylistTimingState&, std::uint64_t, SteadyTime);
  PlaylistTimingState in;
  std::uint64_t revision;
  SteadyTime at;
  bool changed;
  PlaylistTimingState want;  // ignored (must equal in) when not changed
};

std::vector<TimingRow> timingRows() {
  const PlaylistTimingState wait5 = waiting(3, 5s);
  const PlaylistTimingState run5 = running(3, 5s, T0 + 5s);
  const PlaylistTimingState pausedBeforeStart = with(wait5, [](auto& t) { t.Paused = true; });
  // Paused after playing had begun, with 3.2s of the 5s left. Ready is what separates it from
  // pausedBeforeStart: resuming this one starts the clock at once, resuming the other only goes
  // back to waiting.
  const PlaylistTimingState readyPaused = with(wait5, [](auto& t) {
    t.Ready = true;
    t.Paused = true;
    t.Remaining = 3200ms;
  });
  // Expiry clears Started and puts Deadline back to its default, which is why this is built from
  // waiting and not from running.
  const PlaylistTimingState expired = with(waiting(3, 5s), [](auto& t) {
    t.Ready = true;
    t.Expired = true;
    t.Remaining = 0s;
  });
  const PlaylistTimingState manual = waiting(3, 0s);
  return {
      // Start
      {"start waiting entry", StartPlaylistTiming, wait5, 3, T0, true, running(3, 5s, T0 + 5s)},
      {"start with nothing remaining takes the full duration", StartPlaylistTiming,
       with(wait5, [](auto& t) { t.Remaining = 0s; }), 3, T0, true, running(3, 5s, T0 + 5s)},
      {"start keeps a partial remaining", StartPlaylistTiming, with(wait5, [](auto& t) { t.Remaining = 2s; }),
       3, T0, true, with(running(3, 5s, T0 + 2s), [](auto& t) { t.Remaining = 2s; })},
      {"start for an older revision", StartPlaylistTiming, wait5, 2, T0, false, {}},
      {"start for a newer revision", StartPlaylistTiming, wait5, 4, T0, false, {}},
      {"start manual entry", StartPlaylistTiming, manual, 3, T0, false, {}},
      {"start running entry again", StartPlaylistTiming, run5, 3, T0 + 1s, false, {}},
      {"start paused entry", StartPlaylistTiming, pausedBeforeStart, 3, T0, false, {}},
      {"start expired entry", StartPlaylistTiming, expired, 3, T0, false, {}},
      {"start far beyond the clock saturates the deadline", StartPlaylistTiming, waiting(3, Duration::max()),
       3, T0, true, running(3, Duration::max(), SteadyTime::max())},

      // Pause
      {"pause before start only marks paused", PausePlaylistTiming, wait5, 3, T0, true, pausedBeforeStart},
      {"pause running at 3.2s left", PausePlaylistTiming, run5, 3, T0 + 1800ms, true,
       with(wait5,
            [](auto& t) {
              t.Ready = true;
              t.Paused = true;
              // The deadline T0 + 5s less the pause time T0 + 1.8s leaves 3.2s. Started and
              // Deadline fall back to the defaults in wait5, so a paused entry has no deadline
              // that could expire.
              t.Remaining = 3200ms;
            })},
      {"pause after the deadline leaves nothing", PausePlaylistTiming, run5, 3, T0 + 7s, true,
       with(wait5,
            [](auto& t) {
              t.Ready = true;
              t.Paused = true;
              // Pausing at T0 + 7s is 2s past the deadline; the result of -2s is raised to zero.
              t.Remaining = 0s;
            })},
      {"pause never leaves more than the duration", PausePlaylistTiming, running(3, 5s, T0 + 9s), 3, T0, true,
       with(wait5,
            [](auto& t) {
              // A deadline 9s away on a 5s entry would leave 9s, so the result is cut to the
              // duration. Remaining is not set here because wait5 already holds 5s.
              t.Ready = true;
              t.Paused = true;
            })},
      {"pause for another revision", PausePlaylistTiming, run5, 2, T0, false, {}},
      {"pause manual entry", PausePlaylistTiming, manual, 3, T0, false, {}},
      {"pause twice", PausePlaylistTiming, readyPaused, 3, T0, false, {}},
      {"pause expired entry", PausePlaylistTiming, expired, 3, T0, false, {}},

      // Resume
      {"resume before any playing report waits for it", ResumePlaylistTiming, pausedBeforeStart, 3, T0, true,
       wait5},
      {"resume ready entry runs for what was left", ResumePlaylistTiming, readyPaused, 3, T0 + 60s, true,
       with(running(3, 5s, T0 + 60s + 3200ms), [](auto& t) { t.Remaining = 3200ms; })},
      {"resume for another revision", ResumePlaylistTiming, readyPaused, 4, T0, false, {}},
      {"resume manual entry",
       ResumePlaylistTiming,
       with(manual, [](auto& t) { t.Paused = true; }),
       3,
       T0,
       false,
       {}},
      {"resume not paused", ResumePlaylistTiming, run5, 3, T0, false, {}},
      {"resume expired entry",
       ResumePlaylistTiming,
       with(expired, [](auto& t) { t.Paused = true; }),
       3,
       T0,
       false,
       {}},

      // Expire
      {"expire at the deadline", ExpirePlaylistTiming, run5, 3, T0 + 5s, true, expired},
      {"expire after the deadline", ExpirePlaylistTiming, run5, 3, T0 + 6s, true, expired},
      {"expire before the deadline", ExpirePlaylistTiming, run5, 3, T0 + 5s - 1ns, false, {}},
      {"expire for an older revision", ExpirePlaylistTiming, run5, 2, T0 + 5s, false, {}},
      {"expire paused entry", ExpirePlaylistTiming, readyPaused, 3, T0 + 5s, false, {}},
      {"expire waiting entry", ExpirePlaylistTiming, wait5, 3, T0 + 5s, false, {}},
  };
}

TEST(PlaylistTiming, Transitions) {
  for (const TimingRow& row : timingRows()) {
    SCOPED_TRACE(row.name);
    PlaylistTimingResult got = row.fn(row.in, row.revision, row.at);
    EXPECT_EQ(got.Changed, row.changed);
    // A refused transition must hand back its input untouched, so a caller can store the returned
    // state without looking at Changed.
    EXPECT_EQ(got.Timing, row.changed ? row.want : row.in);
  }
}

// The pure functions chained as the controller chains them.
TEST(PlaylistTiming, PauseAtThreePointTwoAndResume) {
  PlaylistTimingState t = waiting(1, 10s);
  t = StartPlaylistTiming(t, 1, T0).Timing;
  // Of the 10s, 6.8s have been played, which leaves 3.2s.
  t = PausePlaylistTiming(t, 1, T0 + 6800ms).Timing;
  ASSERT_EQ(t.Remaining, 3200ms);
  auto [resumed, changed] = ResumePlaylistTiming(t, 1, T0 + 100s);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(resumed.Started);
  // The new deadline counts from the moment of the resume, so the long pause does not use up
  // playing time; the first deadline of T0 + 10s no longer matters.
  EXPECT_EQ(resumed.Deadline, T0 + 100s + 3200ms);
  // The limit is inclusive: one millisecond early is refused, the exact deadline expires the
  // entry.
  EXPECT_FALSE(ExpirePlaylistTiming(resumed, 1, T0 + 100s + 3199ms).Changed);
  EXPECT_TRUE(ExpirePlaylistTiming(resumed, 1, T0 + 100s + 3200ms).Changed);
}

TEST(PlaylistTiming, PauseBeforePlayingThenResumeWaitsForThePlayingReport) {
  PlaylistTimingState t = PausePlaylistTiming(waiting(2, 4s), 2, T0).Timing;
  // A playing report is refused while paused...
  EXPECT_FALSE(StartPlaylistTiming(t, 2, T0 + 1s).Changed);
  // The entry was never ready, so resuming only clears the pause and starts no clock.
  t = ResumePlaylistTiming(t, 2, T0 + 2s).Timing;
  EXPECT_FALSE(t.Started);
  // ...and after the resume the first report starts the full duration.
  auto [started, changed] = StartPlaylistTiming(t, 2, T0 + 3s);
  ASSERT_TRUE(changed);
  // The deadline is T0 + 7s: the full 4s from the report at T0 + 3s, with nothing lost to the
  // second spent waiting after the resume.
  EXPECT_EQ(started.Deadline, T0 + 3s + 4s);
}

}  // namespace
}  // namespace lumetta::playback
