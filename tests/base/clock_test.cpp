/*
 * Exercises the hand-moved clock and the process-wide real one through the calls they share:
 * reading both times and scheduling callbacks. On the fake clock nothing fires by itself; a due
 * callback has finished by the time Advance returns, so the tests can check results right after
 * it. A test that schedules from a second thread first calls WaitForPending, since an Advance that
 * came too early would find nothing to run.
 */
#include "base/clock.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/chan.hpp"
#include "base/thread_name.hpp"

namespace lumetta::base {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, MovesOnlyWhenTold) {
  const WallTime wall = std::chrono::system_clock::from_time_t(1'700'000'000);
  const SteadyTime mono = SteadyTime{} + 42h;
  FakeClock clock(wall, mono);
  const Clock& c = clock;  // used through the interface, as components do
  EXPECT_EQ(c.Now(), wall);
  EXPECT_EQ(c.Monotonic(), mono);
  EXPECT_EQ(c.Now(), wall) << "reading does not move it";

  clock.Advance(1500ms);
  EXPECT_EQ(c.Now(), wall + 1500ms);
  EXPECT_EQ(c.Monotonic(), mono + 1500ms);

  clock.Advance(1ns);
  EXPECT_EQ(c.Monotonic() - mono, 1'500'000'001ns);
}

// Four threads each add 1000 steps of 1 ms, so one addition lost to a race would leave the total
// below 4000 ms. The reads in the loop run against the other threads' writes.
TEST(FakeClock, AdvancesFromSeveralThreadsAddUp) {
  FakeClock clock;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        clock.Advance(1ms);
        (void)clock.Monotonic();
        (void)clock.Now();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(clock.Monotonic() - SteadyTime{}, 4000ms);
  EXPECT_EQ(clock.Now() - WallTime{}, 4000ms);
}

TEST(FakeClock, AdvanceRunsWhatIsDueInTimeOrderWithTheClockAtEachTime) {
  const SteadyTime t0 = SteadyTime{} + 1h;
  FakeClock clock(WallTime{}, t0);
  std::vector<std::pair<char, SteadyTime>> ran;
  // The time is read when the callback runs, not when it is made, so Advance must let a callback
  // call back into the clock. The name is copied because the parameter is gone once note returns.
  auto note = [&](char name) { return [&, name] { ran.emplace_back(name, clock.Monotonic()); }; };
  clock.ScheduleAt(t0 + 3s, note('c'));
  clock.ScheduleAt(t0 + 1s, note('a'));
  clock.ScheduleAt(t0 + 2s, note('b'));
  clock.ScheduleAt(t0 + 1s, note('A'));  // a tie runs in the order scheduled
  clock.ScheduleAt(t0 + 5s, note('z'));
  // A callback may schedule more; what falls inside the same advance runs in it, in order.
  clock.ScheduleAt(t0 + 1500ms, [&] {
    ran.emplace_back('n', clock.Monotonic());
    clock.ScheduleAt(t0 + 2500ms, note('m'));
  });
  // Without the cancel, x would run at t0 + 2s right after b and break the expected list.
  const std::uint64_t dropped = clock.ScheduleAt(t0 + 2s, note('x'));
  EXPECT_TRUE(clock.CancelScheduled(dropped));
  EXPECT_FALSE(clock.CancelScheduled(dropped)) << "already gone";

  // The end of the advance is inclusive: c, due at exactly t0 + 3s, runs. Callback n, at 1500 ms,
  // adds m for 2500 ms, which still runs between b and c; z at 5 s stays pending.
  clock.Advance(3s);
  const std::vector<std::pair<char, SteadyTime>> want = {
      {'a', t0 + 1s}, {'A', t0 + 1s}, {'n', t0 + 1500ms}, {'b', t0 + 2s}, {'m', t0 + 2500ms}, {'c', t0 + 3s}};
  EXPECT_EQ(ran, want);
  EXPECT_EQ(clock.Monotonic(), t0 + 3s);
  EXPECT_EQ(clock.Pending(), 1u) << "the one due later waits";

  // Something scheduled at or before now runs on the next advance, even a zero one.
  ran.clear();
  // The clock already shows t0 + 3s, so this is 3 s late. The callback sees the current time, as
  // the clock never goes back to the time asked for.
  clock.ScheduleAt(t0, note('p'));
  EXPECT_TRUE(ran.empty()) << "never inside ScheduleAt";
  clock.Advance(0ns);
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0], std::make_pair('p', t0 + 3s));
}

TEST(FakeClock, WaitForPendingReturnsOnceAnotherThreadHasScheduled) {
  FakeClock clock;
  std::atomic<bool> fired{false};
  std::thread scheduler([&] { clock.ScheduleAt(SteadyTime{} + 1s, [&] { fired = true; }); });
  // If the advance came first, the callback would be scheduled at a time already reached and would
  // wait for a further advance, leaving fired false.
  clock.WaitForPending(1);
  clock.Advance(1s);
  EXPECT_TRUE(fired.load());
  scheduler.join();
  clock.WaitForPending(0);  // already true: returns at once
}

TEST(FakeClock, ABoundedWaitForPendingSaysWhetherTheCallbacksCame) {
  FakeClock clock;
  // The bound is real time: nobody advances this clock, yet the call has to come back after 1 ms.
  EXPECT_FALSE(clock.WaitForPending(1, 1ms)) << "nothing was scheduled";
  std::thread scheduler([&] { clock.ScheduleAt(SteadyTime{} + 1s, [] {}); });
  EXPECT_TRUE(clock.WaitForPending(1, 1h));
  scheduler.join();
  EXPECT_FALSE(clock.WaitForPending(2, 0ns));
}

TEST(SystemClock, RunsCallbacksOnItsOwnNamedThread) {
  Chan<std::string> seen(1);
  // On Linux a new thread inherits its creator's name, so a timer thread started from here would
  // be called "scheduler" unless it names itself.
  std::thread([&] {
    NameThisThread("scheduler");
    SystemClock().ScheduleAt(SystemClock().Monotonic(), [seen] {
      char name[64] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      seen.TrySend(name);
    });
  }).join();
  EXPECT_EQ(seen.Recv(), "timers");
}

TEST(SystemClock, FollowsTheRealClocks) {
  const Clock& c = SystemClock();
  EXPECT_EQ(&c, &SystemClock());
  // The steady reading must lie between the two direct reads around it, which holds only if both
  // come from the same clock.
  auto beforeWall = std::chrono::system_clock::now();
  auto beforeMono = std::chrono::steady_clock::now();
  auto wall = c.Now();
  auto mono = c.Monotonic();
  auto afterWall = std::chrono::system_clock::now();
  auto afterMono = std::chrono::steady_clock::now();
  EXPECT_LE(beforeMono, mono);
  EXPECT_LE(mono, afterMono);
  // Wall time may be stepped by the system; only require it to be the same clock.
  EXPECT_LT(std::chrono::abs(wall - beforeWall), 1min);
  EXPECT_LT(std::chrono::abs(afterWall - wall), 1min);
}

}  // namespace
}  // namespace lumetta::base
