#pragma once
// Callbacks run at monotonic times: it fires token deadlines, timers and tickers without anyone
// polling. The system clock runs them on one background thread of its own; a FakeClock runs them
// when a test advances it. Callbacks must be short.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

namespace lumetta::base::detail {

using SteadyTime = std::chrono::steady_clock::time_point;

// from + d, saturated at the ends of the clock's range instead of wrapping round.
SteadyTime SaturatedAfter(SteadyTime from, std::chrono::nanoseconds d);

// Callbacks ordered by their time, ties in the order they came. Not locked: its owner locks.
class TimerQueue {
 public:
  // Returns an id for Remove. Ids are never reused.
  std::uint64_t Add(SteadyTime when, std::function<void()> fn);
  // True when the callback was still waiting.
  bool Remove(std::uint64_t id);
  std::size_t Size() const { return queue_.size(); }
  std::optional<SteadyTime> NextDue() const;
  // Takes the first callback when it is due at now; empty when none is.
  std::function<void()> TakeDue(SteadyTime now);

 private:
  using Key = std::pair<SteadyTime, std::uint64_t>;
  using Queue = std::map<Key, std::function<void()>>;

  std::uint64_t nextId_ = 0;
  Queue queue_;
  std::unordered_map<std::uint64_t, Queue::iterator> byId_;
};

// The system clock's background thread.
// Returns an id for Cancel. Ids are never reused.
std::uint64_t ScheduleAt(SteadyTime when, std::function<void()> fn);
// True when the callback was removed before it started running.
bool CancelScheduled(std::uint64_t id);
// Callbacks waiting for their time (for tests that show nothing is left behind).
std::size_t PendingScheduled();

}  // namespace lumetta::base::detail
