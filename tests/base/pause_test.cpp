/*
 * Checks that a wait ends for the right reason: nothing when the duration passes, or the token's
 * error when the token ends first. The table covers tokens whose state is settled before the call;
 * the two tests after it end the token from another thread or by a deadline that may pass during
 * the wait.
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

// Waits of an hour can only be ended by the token: a row that waited for its timer would hang the
// suite rather than pass.
TEST(Pause, EndsAfterTheDurationOrWithTheTokensError) {
  struct Case {
    const char* name;
    // A function rather than a ready token, so each row builds its own when its turn comes.
    std::function<std::pair<Token, CancelFunc>()> token;
    std::chrono::nanoseconds d;
    Error want;  // empty: the duration passed
  };
  // A default token never ends, so there is nothing to cancel; the empty function gives this row
  // the same shape as the others.
  const auto live = [] { return std::pair<Token, CancelFunc>{Token(), [] {}}; };
  const auto cancelled = [] {
    auto made = WithCancel(Token());
    made.second();
    return made;
  };
  const auto childOfCancelled = [cancelled] {
    auto [parent, cancelParent] = cancelled();
    return WithCancel(parent);
  };
  const auto pastDeadline = [] { return WithDeadline(Token(), std::chrono::steady_clock::now() - 1s); };
  const Case cases[] = {
      {"a zero wait on a live token", live, 0ns, {}},
      {"a negative wait on a live token", live, -1s, {}},
      {"a short wait on a live token", live, 1ms, {}},
      {"an already cancelled token, long wait", cancelled, 1h, ErrCanceled},
      {"an already cancelled token wins over a zero wait", cancelled, 0ns, ErrCanceled},
      {"a cancelled parent", childOfCancelled, 1h, ErrCanceled},
      {"a passed deadline", pastDeadline, 1h, ErrDeadlineExceeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tok, cancel] = c.token();
    const Error err = Pause(tok, c.d);
    // An Error tests true only when it holds one, so the rows with `{}` take the other branch.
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
  // The cancel below may come before or after Pause starts waiting; the result has to be the same
  // either way.
  auto result = std::async(std::launch::async, [tok = tok] { return Pause(tok, 1h); });
  cancel();
  EXPECT_TRUE(result.get().SameAs(ErrCanceled));
}

TEST(Pause, ADeadlineReachedDuringTheWaitEndsIt) {
  auto [tok, cancel] = WithTimeout(Token(), 1ms);
  const Error err = Pause(tok, 1h);
  cancel();
  EXPECT_TRUE(err.SameAs(ErrDeadlineExceeded)) << err.Text();
  // Callers can tell a deadline from a cancellation: IsCancellation does not cover it.
  EXPECT_FALSE(IsCancellation(err));
}

}  // namespace
}  // namespace lumetta::base
