#include "base/timer.hpp"

#include <chrono>
#include <optional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "base/select.hpp"

namespace lumetta::base {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Which of two timer channels delivers first.
int firstOf(const Chan<SteadyTime>& a, const Chan<SteadyTime>& b) {
  return Select().Recv(a).Recv(b).Wait();
}

TEST(Timer, FiresOnceAfterItsDuration) {
  const auto start = Steady::now();
  Timer t(10ms);
  auto v = t.C().Recv();
  ASSERT_TRUE(v.has_value());
  EXPECT_GE(*v, start + 10ms) << "the value is the firing time";
  EXPECT_FALSE(t.Stop()) << "already fired";
  // One-shot: nothing more arrives before a later timer.
  Timer later(30ms);
  EXPECT_EQ(firstOf(t.C(), later.C()), 1);
}

TEST(Timer, EarlierDeadlineFiresFirst) {
  Timer slow(300ms);
  Timer fast(20ms);
  EXPECT_EQ(firstOf(slow.C(), fast.C()), 1);
}

TEST(Timer, StopBeforeFiringPreventsIt) {
  Timer t(30ms);
  // A loaded machine may let the timer fire first; then its value is there, else it never comes.
  const bool stopped = t.Stop();
  EXPECT_FALSE(t.Stop()) << "a second Stop has nothing to stop";
  const size_t atStop = t.C().Len();
  EXPECT_EQ(atStop, stopped ? 0u : 1u);
  Timer later(90ms);
  later.C().Recv();  // timers fire in deadline order: t's would have come first
  EXPECT_EQ(t.C().Len(), atStop);
}

TEST(Timer, StopAfterFiringLeavesOneValueToDiscardWithoutWaiting) {
  Timer t(1ms);
  // Timers fire in deadline order on one thread, so once `after` has fired, t has delivered.
  Timer after(20ms);
  after.C().Recv();
  EXPECT_FALSE(t.Stop());
  EXPECT_TRUE(t.C().TryRecv().has_value());
  EXPECT_FALSE(t.C().TryRecv().has_value());
}

TEST(Timer, StopRacingTheFiringNeverLeavesALateValue) {
  // Whatever Stop says holds at once: false means the value is already in the channel, true means
  // it will never come. A value landing after Stop returned would break the discard idiom.
  std::mt19937 rng(12345);
  for (int i = 0; i < 3000; ++i) {
    Timer t(std::chrono::microseconds(rng() % 100));
    const auto spinUntil = Steady::now() + std::chrono::microseconds(rng() % 300);
    while (Steady::now() < spinUntil) {
    }
    bool stopped = t.Stop();
    bool hadValue = t.C().TryRecv().has_value();
    ASSERT_NE(stopped, hadValue) << "round " << i;
    if (i % 300 == 0) {
      Timer settle(2ms);
      settle.C().Recv();
      ASSERT_EQ(t.C().Len(), 0u) << "a value arrived after Stop";
    }
  }
}

TEST(Timer, ResetPendingTimer) {
  Timer t(1h);
  const auto resetAt = Steady::now();
  EXPECT_TRUE(t.Reset(10ms));
  auto v = t.C().Recv();
  ASSERT_TRUE(v.has_value());
  EXPECT_GE(*v, resetAt + 10ms);
}

TEST(Timer, ResetAfterFiringDiscardsTheOldValue) {
  Timer t(1ms);
  Timer after(20ms);
  after.C().Recv();  // t has fired, its value is unread
  const auto resetAt = Steady::now();
  EXPECT_FALSE(t.Reset(20ms));
  auto v = t.C().Recv();
  ASSERT_TRUE(v.has_value());
  EXPECT_GE(*v, resetAt + 20ms) << "received the stale value of the first firing";
}

TEST(Timer, ResetStoppedTimerFiresAgain) {
  Timer t(1h);
  EXPECT_TRUE(t.Stop());
  EXPECT_FALSE(t.Reset(5ms));
  EXPECT_TRUE(t.C().Recv().has_value());
}

TEST(Timer, DestroyedTimerNeverFires) {
  Chan<SteadyTime> ch;
  {
    Timer t(20ms);
    ch = t.C();
  }
  // A loaded machine may let it fire before it is destroyed; nothing comes after.
  const size_t atDestruction = ch.Len();
  Timer later(80ms);
  later.C().Recv();  // timers fire in deadline order: t's would have come first
  EXPECT_EQ(ch.Len(), atDestruction);
}

TEST(Ticker, TicksRepeatedly) {
  const auto start = Steady::now();
  Ticker tk(5ms);
  SteadyTime prev = start;
  for (int i = 0; i < 5; ++i) {
    auto v = tk.C().Recv();
    ASSERT_TRUE(v.has_value());
    EXPECT_GT(*v, prev);
    prev = *v;
  }
  EXPECT_GE(prev, start + 25ms);
}

TEST(Ticker, LateTickIsDeliveredOnceNotQueued) {
  Ticker tk(2ms);
  // Miss many periods. Ticks fire in order with other timers on one thread, so at least the first
  // tick has been offered by the time `away` fires.
  Timer away(60ms);
  away.C().Recv();
  EXPECT_EQ(tk.C().Len(), 1u) << "missed ticks were queued";
  ASSERT_TRUE(tk.C().Recv().has_value());
  const auto tookAt = Steady::now();
  // At most one tick can have been stamped before the receive (one in flight at that moment);
  // had missed ticks been kept, older stamps would keep coming.
  ASSERT_TRUE(tk.C().Recv().has_value());
  auto third = tk.C().Recv();
  ASSERT_TRUE(third.has_value());
  EXPECT_GT(*third, tookAt);
}

TEST(Ticker, StopEndsTicks) {
  Ticker tk(3ms);
  tk.C().Recv();
  tk.Stop();
  tk.C().TryRecv();  // a tick may have been waiting when it stopped
  Timer later(40ms);
  EXPECT_EQ(firstOf(tk.C(), later.C()), 1);
  EXPECT_EQ(tk.C().Len(), 0u);
  tk.Stop();  // stopping twice is harmless
}

TEST(Ticker, DestroyedTickerStops) {
  Chan<SteadyTime> ch;
  {
    Ticker tk(3ms);
    ch = tk.C();
    ch.Recv();
  }
  ch.TryRecv();
  Timer later(40ms);
  EXPECT_EQ(firstOf(ch, later.C()), 1);
}

using TickerDeathTest = ::testing::Test;

TEST_F(TickerDeathTest, NonPositivePeriodAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Ticker(0ns), "non-positive ticker period");
  EXPECT_DEATH(Ticker(-1s), "non-positive ticker period");
}

TEST(Timer, DurationsBeyondTheClocksRangeNeverFireInsteadOfWrapping) {
  Timer t(std::chrono::nanoseconds::max());
  auto [tok, cancel] = WithTimeout(Token(), std::chrono::nanoseconds::max());
  EXPECT_FALSE(t.C().TryRecv());
  EXPECT_FALSE(tok.Err());
  EXPECT_TRUE(t.Stop());  // still pending: it had not fired at a wrapped-round time
  cancel();
}

}  // namespace
}  // namespace lumetta::base
