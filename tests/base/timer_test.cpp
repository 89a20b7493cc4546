#include "base/timer.hpp"

#include <chrono>
#include <optional>
#include <random>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "base/select.hpp"

namespace lumetta::base {
namespace {

using namespace std::chrono_literals;

// Timers on a clock that moves only when the test says so.
class FakeTimed : public ::testing::Test {
 protected:
  const SteadyTime start = SteadyTime{} + 1h;
  FakeClock clock{WallTime{}, start};
};

using TimerTest = FakeTimed;

// Burns a varying moment without reading any clock, so a Stop lands at varying points of a firing.
void busyFor(unsigned steps) {
  for (unsigned i = 0; i < steps; ++i) asm volatile("" ::: "memory");
}

using TickerTest = FakeTimed;

TEST_F(TimerTest, FiresOnceWhenItsDurationHasPassed) {
  Timer t(10ms, clock);
  clock.Advance(10ms - 1ns);
  EXPECT_EQ(t.C().Len(), 0u);
  clock.Advance(1ns);
  // Delivered within Advance, stamped with the clock's time at the firing.
  EXPECT_EQ(t.C().TryRecv(), start + 10ms);
  EXPECT_FALSE(t.Stop()) << "already fired";
  clock.Advance(1h);
  EXPECT_EQ(t.C().Len(), 0u) << "one-shot";
  EXPECT_EQ(clock.Pending(), 0u);
}

TEST_F(TimerTest, SeveralTimersFireInTheirTimeOrderEachAtItsTime) {
  Timer slow(300ms, clock);
  Timer fast(20ms, clock);
  Timer mid(100ms, clock);
  clock.Advance(20ms);
  EXPECT_EQ(fast.C().TryRecv(), start + 20ms);
  EXPECT_EQ(mid.C().Len() + slow.C().Len(), 0u);
  // One long advance passes both: each carries its own time, not the end of the advance.
  clock.Advance(1h);
  EXPECT_EQ(mid.C().TryRecv(), start + 100ms);
  EXPECT_EQ(slow.C().TryRecv(), start + 300ms);
}

TEST_F(TimerTest, StopBeforeFiringPreventsIt) {
  Timer t(30ms, clock);
  clock.Advance(29ms);
  EXPECT_TRUE(t.Stop());
  EXPECT_FALSE(t.Stop()) << "a second Stop has nothing to stop";
  EXPECT_EQ(clock.Pending(), 0u);
  clock.Advance(1h);
  EXPECT_EQ(t.C().Len(), 0u);
}

TEST_F(TimerTest, StopAfterFiringLeavesOneValueToDiscardWithoutWaiting) {
  Timer t(1ms, clock);
  clock.Advance(1ms);
  EXPECT_FALSE(t.Stop());
  EXPECT_TRUE(t.C().TryRecv().has_value());
  EXPECT_FALSE(t.C().TryRecv().has_value());
}

TEST_F(TimerTest, AZeroOrNegativeDurationHasFiredWhenTheTimerIsMade) {
  for (const std::chrono::nanoseconds d : {std::chrono::nanoseconds(0ns), std::chrono::nanoseconds(-1s)}) {
    SCOPED_TRACE(d.count());
    Timer t(d, clock);
    EXPECT_EQ(t.C().TryRecv(), clock.Monotonic()) << "without an Advance";
    EXPECT_FALSE(t.Stop());
    EXPECT_EQ(clock.Pending(), 0u);
  }
}

TEST_F(TimerTest, ResetPendingTimer) {
  Timer t(1h, clock);
  clock.Advance(1s);
  EXPECT_TRUE(t.Reset(10ms));
  clock.Advance(10ms - 1ns);
  EXPECT_EQ(t.C().Len(), 0u);
  clock.Advance(1ns);
  EXPECT_EQ(t.C().TryRecv(), start + 1s + 10ms);
  clock.Advance(1h);
  EXPECT_EQ(t.C().Len(), 0u) << "the first arming fired too";
}

TEST_F(TimerTest, ResetAfterFiringDiscardsTheOldValue) {
  Timer t(1ms, clock);
  clock.Advance(1ms);  // fired, its value unread
  EXPECT_FALSE(t.Reset(20ms));
  EXPECT_EQ(t.C().Len(), 0u) << "the stale value of the first firing is still there";
  clock.Advance(20ms);
  EXPECT_EQ(t.C().TryRecv(), start + 21ms);
}

TEST_F(TimerTest, ResetStoppedTimerFiresAgain) {
  Timer t(1h, clock);
  EXPECT_TRUE(t.Stop());
  EXPECT_FALSE(t.Reset(5ms));
  clock.Advance(5ms);
  EXPECT_TRUE(t.C().TryRecv().has_value());
}

TEST_F(TimerTest, DestroyedTimerNeverFires) {
  Chan<SteadyTime> ch;
  {
    Timer t(20ms, clock);
    ch = t.C();
  }
  EXPECT_EQ(clock.Pending(), 0u);
  clock.Advance(1h);
  EXPECT_EQ(ch.Len(), 0u);
}

TEST_F(TimerTest, AReceiverOnAnotherThreadIsWoken) {
  Timer t(5ms, clock);
  std::optional<SteadyTime> got;
  std::thread receiver([&] { got = t.C().Recv(); });
  clock.Advance(5ms);
  receiver.join();
  EXPECT_EQ(got, start + 5ms);
}

TEST_F(TimerTest, DurationsBeyondTheClocksRangeNeverFireInsteadOfWrapping) {
  Timer t(std::chrono::nanoseconds::max(), clock);
  auto [tok, cancel] = WithTimeout(WithClock(Token(), clock), std::chrono::nanoseconds::max());
  clock.Advance(100'000h);
  EXPECT_FALSE(t.C().TryRecv());
  EXPECT_FALSE(tok.Err());
  EXPECT_TRUE(t.Stop());  // still pending: it had not fired at a wrapped-round time
  cancel();
}

TEST(Timer, TheSystemClockFiresTimersOnItsOwnThread) {
  Timer t(1ms);
  EXPECT_TRUE(t.C().Recv().has_value());
  EXPECT_FALSE(t.Stop());
  Ticker tk(1ms);
  const std::optional<SteadyTime> a = tk.C().Recv();
  const std::optional<SteadyTime> b = tk.C().Recv();
  ASSERT_TRUE(a && b);
  EXPECT_LT(*a, *b);
}

// Whatever Stop says holds at once: false means the value is already in the channel, true means it
// will never come. A value landing after Stop returned would break the discard idiom. Raced here
// against the system clock's own thread.
TEST(Timer, StopRacingTheFiringNeverLeavesALateValue) {
  std::mt19937 rng(12345);
  for (int i = 0; i < 3000; ++i) {
    Timer t(std::chrono::microseconds(rng() % 100));
    busyFor(rng() % 60000);
    bool stopped = t.Stop();
    bool hadValue = t.C().TryRecv().has_value();
    ASSERT_NE(stopped, hadValue) << "round " << i;
    if (i % 300 == 0) {
      Timer settle(2ms);  // timers fire in time order on one thread: t's would have come first
      settle.C().Recv();
      ASSERT_EQ(t.C().Len(), 0u) << "a value arrived after Stop";
    }
  }
}

// The same race with a fake clock moved by another thread, as tests that fake time do.
TEST_F(TimerTest, StopRacingAnAdvanceNeverLeavesALateValue) {
  // Stopped and joined on every way out, a failed assertion included.
  std::jthread mover([&](std::stop_token stop) {
    while (!stop.stop_requested()) clock.Advance(1us);
  });
  std::mt19937 rng(54321);
  for (int i = 0; i < 3000; ++i) {
    Timer t(std::chrono::microseconds(rng() % 20), clock);
    busyFor(rng() % 2000);
    bool stopped = t.Stop();
    bool hadValue = t.C().TryRecv().has_value();
    ASSERT_NE(stopped, hadValue) << "round " << i;
    clock.Advance(20us);  // past t's time: a callback Stop failed to take away would send now
    ASSERT_EQ(t.C().Len(), 0u) << "a value arrived after Stop, round " << i;
  }
}

TEST_F(TickerTest, TicksOncePerPeriodAtThePeriodsTimes) {
  Ticker tk(5ms, clock);
  for (int i = 1; i <= 5; ++i) {
    clock.Advance(5ms - 1ns);
    EXPECT_EQ(tk.C().Len(), 0u) << "tick " << i << " came early";
    clock.Advance(1ns);
    EXPECT_EQ(tk.C().TryRecv(), start + i * 5ms);
  }
}

TEST_F(TickerTest, LateTickIsDeliveredOnceNotQueued) {
  Ticker tk(2ms, clock);
  clock.Advance(60ms);  // thirty periods while nobody receives
  EXPECT_EQ(tk.C().Len(), 1u) << "missed ticks were queued";
  EXPECT_EQ(tk.C().TryRecv(), start + 2ms) << "the first tick waits; the missed ones are dropped";
  EXPECT_EQ(clock.Pending(), 1u);
  // The ticker keeps its phase: the next tick is the next multiple of the period.
  clock.Advance(2ms);
  EXPECT_EQ(tk.C().TryRecv(), start + 62ms);
}

TEST_F(TickerTest, StopEndsTicks) {
  Ticker tk(3ms, clock);
  clock.Advance(3ms);
  EXPECT_TRUE(tk.C().TryRecv().has_value());
  clock.Advance(3ms);  // a tick waiting when it stops stays for the taking
  tk.Stop();
  EXPECT_EQ(clock.Pending(), 0u);
  EXPECT_TRUE(tk.C().TryRecv().has_value());
  clock.Advance(1h);
  EXPECT_EQ(tk.C().Len(), 0u);
  tk.Stop();  // stopping twice is harmless
}

TEST_F(TickerTest, DestroyedTickerStops) {
  Chan<SteadyTime> ch;
  {
    Ticker tk(3ms, clock);
    ch = tk.C();
    clock.Advance(3ms);
    EXPECT_TRUE(ch.TryRecv().has_value());
  }
  EXPECT_EQ(clock.Pending(), 0u);
  clock.Advance(1h);
  EXPECT_EQ(ch.Len(), 0u);
}

TEST_F(TickerTest, SelectTakesTheTickBesideOtherCases) {
  Ticker tk(1s, clock);
  Chan<int> idle(0);
  std::thread mover([&] { clock.Advance(1s); });
  EXPECT_EQ(Select().Recv(idle).Recv(tk.C()).Wait(), 1);
  mover.join();
}

using TickerDeathTest = ::testing::Test;

TEST_F(TickerDeathTest, NonPositivePeriodAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Ticker(0ns), "non-positive ticker period");
  EXPECT_DEATH(Ticker(-1s), "non-positive ticker period");
}

}  // namespace
}  // namespace lumetta::base
