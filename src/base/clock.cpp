/*
 * Provides the process-wide real clock, which forwards to std::chrono and detail's scheduling
 * functions, and a manual clock whose times and callback queue share one mutex. Scheduling on the
 * manual clock wakes threads in WaitForPending; Advance then takes due callbacks out and runs them
 * on the calling thread.
 */
#include "base/clock.hpp"

#include <utility>

namespace lumetta::base {

namespace {
class RealClock final : public Clock {
 public:
  WallTime Now() const override { return std::chrono::system_clock::now(); }
  SteadyTime Monotonic() const override { return std::chrono::steady_clock::now(); }
  std::uint64_t ScheduleAt(SteadyTime when, std::function<void()> fn) const override {
    return detail::ScheduleAt(when, std::move(fn));
  }
  bool CancelScheduled(std::uint64_t id) const override { return detail::CancelScheduled(id); }
};
}  // namespace

const Clock& SystemClock() {
  static const RealClock clock;
  return clock;
}

WallTime FakeClock::Now() const {
  std::lock_guard lk(mu_);
  return wall_;
}

SteadyTime FakeClock::Monotonic() const {
  std::lock_guard lk(mu_);
  return mono_;
}

std::uint64_t FakeClock::ScheduleAt(SteadyTime when, std::function<void()> fn) const {
  std::lock_guard lk(mu_);
  const std::uint64_t id = queue_.Add(when, std::move(fn));
  // Wakes all waiters, since each may be waiting for a different count.
  scheduled_.notify_all();
  return id;
}

bool FakeClock::CancelScheduled(std::uint64_t id) const {
  std::lock_guard lk(mu_);
  return queue_.Remove(id);
}

void FakeClock::moveBy(std::chrono::nanoseconds d) {
  // system_clock may tick more coarsely than a nanosecond, so the cast is needed and drops any
  // remainder.
  wall_ += std::chrono::duration_cast<WallTime::duration>(d);
  mono_ += d;
}

void FakeClock::Advance(std::chrono::nanoseconds d) {
  std::lock_guard serial(advancing_);
  std::unique_lock lk(mu_);
  const SteadyTime target = detail::SaturatedAfter(mono_, d);
  // The queue is read afresh each pass, so a callback added by fn also runs if due by target. With
  // callbacks at 2s and 4s, Advance(5s) from 0s moves 2s, 2s, then 1s after the loop.
  for (;;) {
    const std::optional<SteadyTime> due = queue_.NextDue();
    if (!due || *due > target) break;
    // An overdue callback runs at the current time; the clock is not moved back.
    if (*due > mono_) moveBy(*due - mono_);
    std::function<void()> fn = queue_.TakeDue(mono_);
    // Unlocked: a callback reads the clock and schedules again (a ticker's next tick).
    lk.unlock();
    fn();
    lk.lock();
  }
  moveBy(target - mono_);
}

std::size_t FakeClock::Pending() const {
  std::lock_guard lk(mu_);
  return queue_.Size();
}

void FakeClock::WaitForPending(std::size_t n) const {
  std::unique_lock lk(mu_);
  scheduled_.wait(lk, [&] { return queue_.Size() >= n; });
}

bool FakeClock::WaitForPending(std::size_t n, std::chrono::nanoseconds within) const {
  std::unique_lock lk(mu_);
  return scheduled_.wait_for(lk, within, [&] { return queue_.Size() >= n; });
}

}  // namespace lumetta::base
