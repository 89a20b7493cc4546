#pragma once
// Wall and monotonic time behind an interface, so components that measure or wait for time can be
// given a fake. A clock also runs callbacks at its monotonic times: timers, tickers and token
// deadlines made on a FakeClock fire only when a test advances it.
//
//   FakeClock clock;
//   Timer t(5s, clock);
//   clock.Advance(4s);   // nothing
//   clock.Advance(1s);   // t.C() now holds the firing time
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/timer_service.hpp"

namespace lumetta::base {

using WallTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime Now() const = 0;
  virtual SteadyTime Monotonic() const = 0;

  // Runs fn once Monotonic() reaches when, on a thread of the clock's choosing, never inside this
  // call; fn must be short. Returns an id for CancelScheduled; ids are never reused.
  virtual std::uint64_t ScheduleAt(SteadyTime when, std::function<void()> fn) const = 0;
  // True when the callback was removed before it started running.
  virtual bool CancelScheduled(std::uint64_t id) const = 0;
};

// The process's real clocks; callbacks run on one background thread.
const Clock& SystemClock();

// A clock that moves only when told; safe to read, schedule on and move from several threads. It
// must outlive every timer and token made on it.
class FakeClock final : public Clock {
 public:
  FakeClock() = default;
  FakeClock(WallTime wall, SteadyTime mono) : wall_(wall), mono_(mono) {}

  WallTime Now() const override;
  SteadyTime Monotonic() const override;
  std::uint64_t ScheduleAt(SteadyTime when, std::function<void()> fn) const override;
  bool CancelScheduled(std::uint64_t id) const override;

  // Moves both clocks forward by d and runs, on this thread and in time order, every callback due
  // by then, the clock standing at each one's time while it runs: a timer's value is its own firing
  // time, and a ticker passed by three periods fires three times (its channel keeps the first).
  // Callbacks already due run too, so Advance(0ns) fires what is due now. A callback must not
  // advance the clock itself.
  void Advance(std::chrono::nanoseconds d);

  // Callbacks waiting for their time.
  std::size_t Pending() const;
  // Blocks until at least n callbacks wait: how a test knows another thread has armed its timer
  // before it advances past it.
  void WaitForPending(std::size_t n) const;
  // The same, giving up after `within` of real time (false then), so a component that never arms
  // its timer fails a test instead of hanging it.
  bool WaitForPending(std::size_t n, std::chrono::nanoseconds within) const;

 private:
  void moveBy(std::chrono::nanoseconds d);  // with mu_ held

  std::mutex advancing_;  // one Advance at a time, so callbacks run in time order
  mutable std::mutex mu_;
  mutable std::condition_variable scheduled_;  // notified under mu_ when a callback is added
  WallTime wall_{};                            // under mu_
  SteadyTime mono_{};                          // under mu_
  mutable detail::TimerQueue queue_;           // under mu_
};

}  // namespace lumetta::base
