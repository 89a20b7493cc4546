/*
 * Checks what ends a Pause: the duration passing, a cancel or a deadline, and which error comes
 * back. An empty error means the full time went by. Tests with a fake clock run Pause on another
 * thread, wait until its callback is scheduled, and only then advance.
 */
#include "base/pause.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <utility>

#include <gtest/gtest.h>

namespace lumetta::base {
namespace {

using namespace std::chrono_literals;

// Every token is on a clock nobody advances: a row that waited for its timer would hang the suite
// rather than pass.
TEST(Pause, EndsAtOnceForNoWaitOrWithTheTokensError) {
  FakeClock clock;
  const Token root = WithClock(Token(), clock);
  struct Case {
    const char* name;
    // A factory, so that each row makes its own token when its turn comes, together with the
    // cancel function the loop calls at the end.
    std::function<std::pair<Token, CancelFunc>()> token;
    std::chrono::nanoseconds d;
    Error want;  // empty: the duration passed
  };
  const auto live = [&] { return std::pair<Token, CancelFunc>{root, [] {}}; };
  const auto cancelled = [&] {
    auto made = WithCancel(root);
    made.second();
    return made;
  };
  // The child is made after its parent was cancelled, so it has to take over a state that already
  // exists.
  const auto childOfCancelled = [cancelled] {
    auto [parent, cancelParent] = cancelled();
    return WithCancel(parent);
  };
  const auto pastDeadline = [&] { return WithDeadline(root, clock.Monotonic() - 1s); };
  // The token is looked at before the duration: with a zero wait both ends apply, and ErrCanceled
  // must win.
  const Case cases[] = {
      {"a zero wait on a live token", live, 0ns, {}},
      {"a negative wait on a live token", live, -1s, {}},
      {"an already cancelled token, long wait", cancelled, 1h, ErrCanceled},
      {"an already cancelled token wins over a zero wait", cancelled, 0ns, ErrCanceled},
      {"a cancelled parent", childOfCancelled, 1h, ErrCanceled},
      {"a passed deadline", pastDeadline, 1h, ErrDeadlineExceeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tok, cancel] = c.token();
    const Error err = Pause(tok, c.d);
    if (c.want) {
      EXPECT_TRUE(err.SameAs(c.want)) << err.Text();
    } else {
      EXPECT_FALSE(err) << err.Text();
    }
    cancel();
  }
}

TEST(Pause, CancellationFromAnotherThreadEndsTheWait) {
  auto [tok, cancel] = WithCancel(Token());
  auto result = std::async(std::launch::async, [tok = tok] { return Pause(tok, 1h); });
  // This may come before Pause has started or while it waits; either order must give ErrCanceled.
  cancel();
  EXPECT_TRUE(result.get().SameAs(ErrCanceled));
}

TEST(Pause, ALiveTokensWaitEndsWhenItsClockHasPassedTheDuration) {
  FakeClock clock;
  auto result = std::async(std::launch::async, [&] { return Pause(WithClock(Token(), clock), 1s); });
  clock.WaitForPending(1);
  // One nanosecond short of the duration, the callback must still be pending; the next advance of
  // 1 ns completes the wait.
  clock.Advance(1s - 1ns);
  EXPECT_EQ(clock.Pending(), 1u) << "the wait ended early";
  clock.Advance(1ns);
  const Error err = result.get();
  EXPECT_FALSE(err) << err.Text();
}

TEST(Pause, ADeadlineReachedDuringTheWaitEndsIt) {
  FakeClock clock;
  auto [tok, cancel] = WithTimeout(WithClock(Token(), clock), 1ms);
  auto result = std::async(std::launch::async, [tok = tok] { return Pause(tok, 1h); });
  // Waiting for just one would be met by the deadline alone, and time could then move before Pause
  // was waiting.
  clock.WaitForPending(2);  // the deadline and the wait
  clock.Advance(1ms);
  const Error err = result.get();
  cancel();
  EXPECT_TRUE(err.SameAs(ErrDeadlineExceeded)) << err.Text();
  // A passed deadline is an error of its own and does not count as a cancellation.
  EXPECT_FALSE(IsCancellation(err));
}

}  // namespace
}  // namespace lumetta::base
