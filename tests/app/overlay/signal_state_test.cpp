// The no-signal decision: the picture's feed state against the time since its last frame.
#include "app/overlay/signal_state.hpp"

#include "app/overlay/hint.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;
using playback::State;

// Sets just the three fields that the rows vary. With err left out the status carries no reason,
// and the text ends after the attempt, as in "reconnecting, attempt 2".
playback::Status status(State state, std::int64_t attempt, base::Error err = {}) {
  playback::Status s;
  s.State = state;
  s.Attempt = attempt;
  s.Err = std::move(err);
  return s;
}

struct Case {
  const char* name;
  bool configured, active;
  std::optional<playback::Status> status;
  // Unset means that no frame is on screen, which is not the same as 0ms: a playing feed at 0ms is
  // live, one without a value still waits for its first frame.
  std::optional<base::Duration> sinceLastFrame;
  std::optional<std::string> want;  // empty: live
  // Compared only when want is set, so the live rows leave it at its default.
  SignalSeverity severity = SignalSeverity::Fault;
};

TEST(DecideSignal, FeedStateAgainstTimeSinceTheLastFrame) {
  const base::Error notFound = base::NewError("flow not found");
  // Two errors in one: the failed row expects the first message alone, without "close: x".
  const base::Error joined =
      base::Join({base::NewError("open video: flow not found"), base::NewError("close: x")});
  const Case cases[] = {
      {"no video feed configured", false, false, std::nullopt, std::nullopt, std::nullopt},
      {"no video feed, a stale status", false, false, status(State::StateReconnecting, 3), 5s, std::nullopt},
      {"stopped by the user", true, false, status(State::StatePlaying, 1), 10ms, "stopped",
       SignalSeverity::Off},
      {"not reported yet", true, true, std::nullopt, std::nullopt, "starting", SignalSeverity::Pending},
      {"playing, a frame just now", true, true, status(State::StatePlaying, 1), 0ms, std::nullopt},
      {"playing, one period late", true, true, status(State::StatePlaying, 1), 40ms, std::nullopt},
      {"playing, exactly two periods", true, true, status(State::StatePlaying, 1), 80ms, std::nullopt},
      {"playing, just over two periods", true, true, status(State::StatePlaying, 1), 81ms,
       "no new frame for 81ms"},
      {"playing, stalled", true, true, status(State::StatePlaying, 1), 1'270ms, "no new frame for 1.2s"},
      {"playing, no frame on screen", true, true, status(State::StatePlaying, 1), std::nullopt,
       "waiting for the first frame", SignalSeverity::Pending},
      {"connecting", true, true, status(State::StateConnecting, 1), std::nullopt, "connecting, attempt 1",
       SignalSeverity::Pending},
      {"reconnecting with a fresh frame still up", true, true, status(State::StateReconnecting, 3, notFound),
       0ms, "reconnecting, attempt 3: flow not found"},
      {"reconnecting, no reason", true, true, status(State::StateReconnecting, 2), 3s,
       "reconnecting, attempt 2"},
      {"failed, first line of a joined error", true, true, status(State::StateFailed, 5, joined), 9s,
       "failed after 5 attempts: open video: flow not found"},
      {"stopping", true, true, status(State::StateStopping, 1), 0ms, "stopped", SignalSeverity::Off},
      {"idle", true, true, status(State::StateIdle, 0), std::nullopt, "stopped", SignalSeverity::Off},
  };
  for (const Case& c : cases) {
    SignalInputs in;
    in.videoConfigured = c.configured;
    in.videoDesiredActive = c.active;
    in.status = c.status;
    in.sinceLastFrame = c.sinceLastFrame;
    // A period of 40 ms puts the limit at 80 ms: a frame aged 80 ms is still live, one aged 81 ms
    // is a stall. An age of 1'270 ms reads "1.2s", cut to tenths and not rounded up to 1.3.
    in.framePeriod = 40ms;
    const std::optional<NoSignal> got = decideSignal(in);
    if (!c.want) {
      EXPECT_FALSE(got) << c.name << ": " << (got ? got->detail : "");
      continue;
    }
    // An assertion that stops the test, because the lines below dereference got and an empty
    // optional has no value to read.
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->detail, *c.want) << c.name;
    EXPECT_EQ(got->severity, c.severity) << c.name;
  }
}

TEST(StallFramePeriod, TheFlowsPeriodButNeverShorterThanTheLoopsIteration) {
  // The longer of the two times wins: at 50 frames a second a frame lasts 20 ms, which is more
  // than a 5 ms loop but less than the 33 ms one below.
  EXPECT_EQ(stallFramePeriod(50, 5ms), 20ms);
  EXPECT_EQ(stallFramePeriod(25, 0ns), 40ms);
  EXPECT_EQ(stallFramePeriod(50, 33ms), 33ms) << "a loop slower than the flow takes a frame per iteration";
  // A rate of 0 has no period to compute, so the fallback constant stands in for it.
  EXPECT_EQ(stallFramePeriod(0, 1ms), kFallbackFramePeriod) << "no declared rate";
  // 1001/60000 of a second is 16'683'333.3 ns, and the part below a nanosecond is lost.
  EXPECT_EQ(stallFramePeriod(60000.0 / 1001.0, 0ns), 16'683'333ns);
}

}  // namespace
}  // namespace lumetta::app

namespace lumetta::app {
namespace {

TEST(HotkeyHint, ShownForTheFirstSecondsThenFadingOut) {
  EXPECT_EQ(hintAlpha(0), 1.0f);
  EXPECT_EQ(hintAlpha(kHintShownSeconds), 1.0f);
  // Halfway through the fade the alpha is one half. Both ends are exact, and long after the fade
  // the value stays at 0 instead of turning negative.
  EXPECT_FLOAT_EQ(hintAlpha(kHintShownSeconds + kHintFadeSeconds / 2), 0.5f);
  EXPECT_EQ(hintAlpha(kHintShownSeconds + kHintFadeSeconds), 0.0f);
  EXPECT_EQ(hintAlpha(3600), 0.0f);
}

}  // namespace
}  // namespace lumetta::app
