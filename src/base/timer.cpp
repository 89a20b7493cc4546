#include "base/timer.hpp"

#include <mutex>

#include "base/timer_service.hpp"

namespace lumetta::base {

Timer::Timer(std::chrono::nanoseconds d) { arm(d); }

Timer::~Timer() { Stop(); }

void Timer::arm(std::chrono::nanoseconds d) {
  Chan<SteadyTime> ch = ch_;
  id_ = detail::ScheduleAt(std::chrono::steady_clock::now() + d,
                           [ch] { ch.TrySend(std::chrono::steady_clock::now()); });
}

bool Timer::Stop() {
  if (id_ == 0) return false;
  bool stopped = detail::CancelScheduled(id_);
  id_ = 0;
  return stopped;
}

bool Timer::Reset(std::chrono::nanoseconds d) {
  bool pending = Stop();
  arm(d);
  return pending;
}

struct Ticker::State {
  std::mutex mu;
  bool stopped = false;
  std::uint64_t id = 0;
  std::chrono::nanoseconds period;
  Chan<SteadyTime> ch;
};

namespace {

void scheduleTick(const std::shared_ptr<Ticker::State>& s, SteadyTime when);

}  // namespace

Ticker::Ticker(std::chrono::nanoseconds period) : state_(std::make_shared<State>()) {
  if (period <= std::chrono::nanoseconds::zero()) detail::ChanPanic("non-positive ticker period");
  state_->period = period;
  state_->ch = ch_;
  std::lock_guard lk(state_->mu);
  scheduleTick(state_, std::chrono::steady_clock::now() + period);
}

Ticker::~Ticker() { Stop(); }

void Ticker::Stop() {
  std::lock_guard lk(state_->mu);
  state_->stopped = true;
  detail::CancelScheduled(state_->id);
}

namespace {

// Called with s->mu held.
void scheduleTick(const std::shared_ptr<Ticker::State>& s, SteadyTime when) {
  std::weak_ptr<Ticker::State> weak = s;
  s->id = detail::ScheduleAt(when, [weak, when] {
    auto st = weak.lock();
    if (!st) return;
    std::lock_guard lk(st->mu);
    if (st->stopped) return;
    st->ch.TrySend(std::chrono::steady_clock::now());  // a full channel drops the tick
    SteadyTime next = when + st->period;
    SteadyTime now = std::chrono::steady_clock::now();
    if (next <= now) next = now + st->period;  // fell behind: skip, do not burst
    scheduleTick(st, next);
  });
}

}  // namespace

}  // namespace lumetta::base
