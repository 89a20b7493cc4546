/*
 * Keeps callbacks in a map sorted by due time and runs them one after another on a single detached
 * thread. The free functions go through one process-wide service, made on first use, whose mutex
 * guards the queue. The thread sleeps until the earliest time, takes that callback out under the
 * mutex and calls it with the mutex released.
 */
#include "base/timer_service.hpp"

#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "base/thread_name.hpp"

namespace lumetta::base::detail {

std::uint64_t TimerQueue::Add(SteadyTime when, std::function<void()> fn) {
  if (!fn) fn = [] {};  // an empty callback taken from the queue would read as "nothing due"
  const std::uint64_t id = ++nextId_;
  auto it = queue_.emplace(std::make_pair(when, id), std::move(fn));
  // Map iterators survive inserts and erases of other entries, so byId_ can keep one for each
  // waiting callback.
  byId_.emplace(id, it.first);
  return id;
}

bool TimerQueue::Remove(std::uint64_t id) {
  auto it = byId_.find(id);
  if (it == byId_.end()) return false;
  queue_.erase(it->second);
  byId_.erase(it);
  return true;
}

std::optional<SteadyTime> TimerQueue::NextDue() const {
  if (queue_.empty()) return std::nullopt;
  return queue_.begin()->first.first;
}

std::function<void()> TimerQueue::TakeDue(SteadyTime now) {
  if (queue_.empty() || queue_.begin()->first.first > now) return {};
  auto first = queue_.begin();
  std::function<void()> fn = std::move(first->second);
  // Reads the id out of the map node, so it has to come before that node is erased.
  byId_.erase(first->first.second);
  queue_.erase(first);
  return fn;
}

namespace {

class TimerService {
 public:
  TimerService() {
    std::thread([this] {
      // Named, or it would show as whichever thread armed the first timer.
      NameThisThread("timers");
      loop();
    }).detach();
  }

  std::uint64_t schedule(SteadyTime when, std::function<void()> fn) {
    std::lock_guard lk(mu_);
    // Read before Add, which may put the new callback in front. With the first due at 10, adding
    // 12 lets the thread sleep on, while adding 7 wakes it.
    const std::optional<SteadyTime> first = queue_.NextDue();
    const std::uint64_t id = queue_.Add(when, std::move(fn));
    if (!first || when < *first) cv_.notify_one();
    return id;
  }

  bool cancel(std::uint64_t id) {
    std::lock_guard lk(mu_);
    return queue_.Remove(id);
  }

  std::size_t pending() {
    std::lock_guard lk(mu_);
    return queue_.Size();
  }

 private:
  void loop() {
    std::unique_lock lk(mu_);
    for (;;) {
      const std::optional<SteadyTime> due = queue_.NextDue();
      if (!due) {
        cv_.wait(lk);
        continue;
      }
      std::function<void()> fn = queue_.TakeDue(std::chrono::steady_clock::now());
      if (!fn) {
        // Waking early only leads back to reading the queue again, so cancel needs no notify.
        cv_.wait_until(lk, *due);
        continue;
      }
      // A callback may schedule or cancel timers itself, which locks mu_; calling it with mu_ held
      // would deadlock.
      lk.unlock();
      fn();
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  TimerQueue queue_;  // under mu_
};

TimerService& service() {
  static TimerService* s = new TimerService;  // lives until the process ends
  return *s;
}

}  // namespace

SteadyTime SaturatedAfter(SteadyTime from, std::chrono::nanoseconds d) {
  using Rep = SteadyTime::rep;
  const Rep base = from.time_since_epoch().count();
  const Rep delta = std::chrono::duration_cast<SteadyTime::duration>(d).count();
  Rep sum;
  if (__builtin_add_overflow(base, delta, &sum)) {
    // The sum overflows only when both terms have the same sign, so delta's sign tells which end
    // was passed.
    sum = delta > 0 ? std::numeric_limits<Rep>::max() : std::numeric_limits<Rep>::min();
  }
  return SteadyTime(SteadyTime::duration(sum));
}

std::uint64_t ScheduleAt(SteadyTime when, std::function<void()> fn) {
  return service().schedule(when, std::move(fn));
}

bool CancelScheduled(std::uint64_t id) {
  return service().cancel(id);
}

std::size_t PendingScheduled() {
  return service().pending();
}

}  // namespace lumetta::base::detail
