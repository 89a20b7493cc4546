#pragma once
// One background thread that runs callbacks at monotonic times: it fires token deadlines, timers
// and tickers without anyone polling. Callbacks run on that thread and must be short.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace lumetta::base::detail {

using SteadyTime = std::chrono::steady_clock::time_point;

// now + d, saturated at the ends of the clock's range instead of wrapping round.
SteadyTime SaturatedAfter(std::chrono::nanoseconds d);

// Returns an id for Cancel. Ids are never reused.
std::uint64_t ScheduleAt(SteadyTime when, std::function<void()> fn);
// True when the callback was removed before it started running.
bool CancelScheduled(std::uint64_t id);
// Callbacks waiting for their time (for tests that show nothing is left behind).
std::size_t PendingScheduled();

}  // namespace lumetta::base::detail
