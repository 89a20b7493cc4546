/*
 * Callbacks wait in a map ordered by due time, and one detached thread sleeps until the earliest
 * is due, then runs it. ScheduleAt and CancelScheduled reach one shared instance; its mutex guards
 * the queue and the id index, which change together. The mutex is released while a callback runs,
 * so a callback may itself schedule or cancel.
 */
#include "base/timer_service.hpp"

#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace lumetta::base::detail {

namespace {

class TimerService {
 public:
  TimerService() { std::thread([this] { loop(); }).detach(); }

  std::uint64_t schedule(SteadyTime when, std::function<void()> fn) {
    std::lock_guard lk(mu_);
    std::uint64_t id = ++nextId_;
    // The id breaks ties: two callbacks due at the same time both stay queued and run in
    // scheduling order.
    auto it = queue_.emplace(std::make_pair(when, id), std::move(fn));
    byId_.emplace(id, it.first);
    // The loop needs waking only when the new entry is the earliest; a later one is found when the
    // loop next looks.
    if (it.first == queue_.begin()) cv_.notify_one();
    return id;
  }

  bool cancel(std::uint64_t id) {
    std::lock_guard lk(mu_);
    auto it = byId_.find(id);
    if (it == byId_.end()) return false;
    queue_.erase(it->second);
    byId_.erase(it);
    return true;
  }

  std::size_t pending() {
    std::lock_guard lk(mu_);
    return queue_.size();
  }

 private:
  using Key = std::pair<SteadyTime, std::uint64_t>;

  void loop() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto first = queue_.begin();
      const SteadyTime due = first->first.first;  // a copy: cancel() may erase the node while we wait
      // Each wake, whether timed, notified or spurious, goes back to the top, because the earliest
      // entry may have been cancelled or overtaken.
      if (due > std::chrono::steady_clock::now()) {
        cv_.wait_until(lk, due);
        continue;
      }
      std::function<void()> fn = std::move(first->second);
      // The index entry goes first because its id is read from the queue node. From here on
      // cancel() returns false for this id.
      byId_.erase(first->first.second);
      queue_.erase(first);
      lk.unlock();
      fn();
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t nextId_ = 0;
  std::map<Key, std::function<void()>> queue_;
  std::unordered_map<std::uint64_t, std::map<Key, std::function<void()>>::iterator> byId_;
};

TimerService& service() {
  static TimerService* s = new TimerService;  // lives until the process ends
  return *s;
}

}  // namespace

SteadyTime SaturatedAfter(std::chrono::nanoseconds d) {
  using Rep = SteadyTime::rep;
  const auto now = std::chrono::steady_clock::now();
  const Rep base = now.time_since_epoch().count();
  const Rep delta = std::chrono::duration_cast<SteadyTime::duration>(d).count();
  Rep sum;
  // With d near the type's maximum the sum overflows and becomes the latest time point, not one in
  // the past.
  if (__builtin_add_overflow(base, delta, &sum)) {
    sum = delta > 0 ? std::numeric_limits<Rep>::max() : std::numeric_limits<Rep>::min();
  }
  return SteadyTime(SteadyTime::duration(sum));
}

std::uint64_t ScheduleAt(SteadyTime when, std::function<void()> fn) {
  return service().schedule(when, std::move(fn));
}

bool CancelScheduled(std::uint64_t id) { return service().cancel(id); }

std::size_t PendingScheduled() {
  return service().pending();
}

}  // namespace lumetta::base::detail
