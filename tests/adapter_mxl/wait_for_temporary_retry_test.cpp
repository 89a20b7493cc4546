/*
 * Checks on the real clock that the wait ends with no error when its time is up and otherwise with
 * the token's own error, be it cancellation or a passed deadline.
 */
#include "adapter/mxl/wait_for_temporary_retry.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "base/token.hpp"

namespace lumetta::adapter::mxl {
namespace {

using namespace std::chrono_literals;

TEST(WaitForTemporaryRetryTest, ShortWaitPassesWithoutError) {
  EXPECT_FALSE(waitForTemporaryRetry(base::Token(), 1ms));
  EXPECT_FALSE(waitForTemporaryRetry(base::Token(), 0ns));
}

TEST(WaitForTemporaryRetryTest, AlreadyCancelledTokenReturnsItsError) {
  // The token is cancelled before a wait of no length, so its state must be looked at even when
  // there is nothing to wait for.
  auto [tok, cancel] = base::WithCancel(base::Token());
  cancel();
  base::Error err = waitForTemporaryRetry(tok, 0ns);
  EXPECT_TRUE(err.SameAs(base::ErrCanceled)) << err.Text();
}

// The wait is an hour: only the token can end it.
TEST(WaitForTemporaryRetryTest, CancellationFromAnotherThreadEndsTheWait) {
  auto [tok, cancel] = base::WithCancel(base::Token());
  // The cancellation may come before the wait begins or during it; the result is the same either
  // way.
  std::thread canceller([c = cancel] { c(); });
  base::Error err = waitForTemporaryRetry(tok, 1h);
  canceller.join();
  EXPECT_TRUE(err.SameAs(base::ErrCanceled)) << err.Text();
}

TEST(WaitForTemporaryRetryTest, PassedDeadlineEndsTheWait) {
  auto [tok, cancel] = base::WithTimeout(base::Token(), 1ms);
  base::Error err = waitForTemporaryRetry(tok, 1h);
  // Called after the wait has returned, so it cannot be what ended it; the 1 ms deadline is.
  cancel();
  EXPECT_TRUE(err.SameAs(base::ErrDeadlineExceeded)) << err.Text();
}

}  // namespace
}  // namespace lumetta::adapter::mxl
