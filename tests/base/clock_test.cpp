/*
 * Checks the two Clock implementations: a FakeClock whose wall and monotonic readings move
 * together by exactly the amounts passed to Advance, and the SystemClock, whose readings are
 * compared with direct std::chrono readings taken around them.
 */
#include "base/clock.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace lumetta::base {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, MovesOnlyWhenTold) {
  const WallTime wall = std::chrono::system_clock::from_time_t(1'700'000'000);
  // An arbitrary start away from zero, so a clock that ignored its constructor arguments would be
  // caught.
  const SteadyTime mono = SteadyTime{} + 42h;
  FakeClock clock(wall, mono);
  const Clock& c = clock;  // used through the interface, as components do
  EXPECT_EQ(c.Now(), wall);
  EXPECT_EQ(c.Monotonic(), mono);
  EXPECT_EQ(c.Now(), wall) << "reading does not move it";

  clock.Advance(1500ms);
  EXPECT_EQ(c.Now(), wall + 1500ms);
  EXPECT_EQ(c.Monotonic(), mono + 1500ms);

  // One nanosecond on top of 1500ms shows that no precision is lost: 1,500,000,001ns in total.
  clock.Advance(1ns);
  EXPECT_EQ(c.Monotonic() - mono, 1'500'000'001ns);
}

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
  // Four threads making 1000 steps of 1ms give 4000ms; a lost update would leave less. A default
  // FakeClock starts both readings at their epochs.
  EXPECT_EQ(clock.Monotonic() - SteadyTime{}, 4000ms);
  EXPECT_EQ(clock.Now() - WallTime{}, 4000ms);
}

TEST(SystemClock, FollowsTheRealClocks) {
  const Clock& c = SystemClock();
  // Both calls must return the same object, not a fresh one.
  EXPECT_EQ(&c, &SystemClock());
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
