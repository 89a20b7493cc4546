#include "base/timer.hpp"

#include <mutex>

#include "base/timer_service.hpp"

namespace lumetta::base {

struct Timer::State {
  std::mutex mu;
  std::uint64_t arming = 0;  // under mu; a callback of an earlier arming sends nothing
  bool pending = false;      // under mu; armed and not yet fired
  std::uint64_t id = 0;      // under mu
};

Timer::Timer(std::chrono::nanoseconds d, const Clock& clock)
    : clock_(&clock), state_(std::make_shared<State>()) {
  arm(d);
}

Timer::~Timer() {
  Stop();
}

void Timer::arm(std::chrono::nanoseconds d) {
  std::lock_guard lk(state_->mu);
  const std::uint64_t arming = ++state_->arming;
  if (d <= std::chrono::nanoseconds::zero()) {
    // Due already: delivered now, as a passed deadline ends its token now, rather than whenever the
    // clock next runs its callbacks (for a FakeClock, its next Advance).
    state_->pending = false;
    ch_.TrySend(clock_->Monotonic());
    return;
  }
  state_->pending = true;
  std::weak_ptr<State> weak = state_;
  Chan<SteadyTime> ch = ch_;
  const Clock* clock = clock_;
  // The send happens under the state's lock, so Stop either sees it done or prevents it: a value
  // can never land after Stop returned.
  state_->id = clock->ScheduleAt(detail::SaturatedAfter(clock->Monotonic(), d), [weak, ch, arming, clock] {
    auto st = weak.lock();
    if (!st) return;
    std::lock_guard lk(st->mu);
    if (st->arming != arming || !st->pending) return;
    st->pending = false;
    ch.TrySend(clock->Monotonic());
  });
}

bool Timer::Stop() {
  std::lock_guard lk(state_->mu);
  const bool wasPending = state_->pending;
  state_->pending = false;
  ++state_->arming;
  if (state_->id != 0) {
    clock_->CancelScheduled(state_->id);
    state_->id = 0;
  }
  return wasPending;
}

bool Timer::Reset(std::chrono::nanoseconds d) {
  const bool wasPending = Stop();
  ch_.TryRecv();  // a value left from before must not pass for the new firing
  arm(d);
  return wasPending;
}

struct Ticker::State {
  std::mutex mu;
  bool stopped = false;
  std::uint64_t id = 0;
  std::chrono::nanoseconds period;
  const Clock* clock;
  Chan<SteadyTime> ch;
};

namespace {

void scheduleTick(const std::shared_ptr<Ticker::State>& s, SteadyTime when);

}  // namespace

Ticker::Ticker(std::chrono::nanoseconds period, const Clock& clock) : state_(std::make_shared<State>()) {
  if (period <= std::chrono::nanoseconds::zero()) detail::ChanPanic("non-positive ticker period");
  state_->period = period;
  state_->clock = &clock;
  state_->ch = ch_;
  std::lock_guard lk(state_->mu);
  scheduleTick(state_, detail::SaturatedAfter(clock.Monotonic(), period));
}

Ticker::~Ticker() {
  Stop();
}

void Ticker::Stop() {
  std::lock_guard lk(state_->mu);
  state_->stopped = true;
  state_->clock->CancelScheduled(state_->id);
}

namespace {

// Called with s->mu held.
void scheduleTick(const std::shared_ptr<Ticker::State>& s, SteadyTime when) {
  std::weak_ptr<Ticker::State> weak = s;
  s->id = s->clock->ScheduleAt(when, [weak, when] {
    auto st = weak.lock();
    if (!st) return;
    std::lock_guard lk(st->mu);
    if (st->stopped) return;
    const SteadyTime now = st->clock->Monotonic();
    st->ch.TrySend(now);  // a full channel drops the tick
    SteadyTime next = detail::SaturatedAfter(when, st->period);
    if (next <= now) next = detail::SaturatedAfter(now, st->period);  // fell behind: skip, do not burst
    scheduleTick(st, next);
  });
}

}  // namespace

}  // namespace lumetta::base
