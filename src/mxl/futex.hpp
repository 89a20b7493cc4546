#pragma once
// Waiting on a flow's sync counter. The word lives in a file-backed MAP_SHARED mapping and the futex
// is a shared one (no private flag), so the kernel keys it on the file and offset: waiters and
// wakers in any process that maps the same `data` file meet.
#include <cstdint>

namespace lumetta::mxl {

// A point on CLOCK_MONOTONIC in ns; kNever for no limit. Monotonic rather than wall time, so a
// clock step cannot stretch or cut a wait.
struct Deadline {
  static constexpr std::int64_t kNever = INT64_MAX;
  std::int64_t ns = kNever;

  // Now + timeout, saturating at kNever (so an "infinite" UINT64_MAX really waits, instead of
  // wrapping to a negative time-out and returning at once).
  static Deadline After(std::uint64_t timeoutNs);
  bool Passed() const;
};

std::int64_t MonotonicNs();

// Blocks while *word still holds seen, until woken or the deadline; true when the word changed.
bool WaitForChange(const std::uint32_t* word, std::uint32_t seen, Deadline deadline);

// Wakes every waiter on the word, in every process.
void WakeAll(std::uint32_t* word);

}  // namespace lumetta::mxl
