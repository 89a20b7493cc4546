/*
 * Provides the timed wait and wake-up on a shared 32-bit word, on top of the Linux futex call. A
 * waiter passes the value it last saw, and sleeping and rechecking repeat until the word differs
 * or the monotonic deadline passes.
 */
#include "mxl/futex.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace lumetta::mxl {

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

Deadline Deadline::After(std::uint64_t timeoutNs) {
  std::int64_t now = MonotonicNs();
  // Comparing with the room left before kNever avoids signed overflow in the sum below: UINT64_MAX
  // exceeds any such room and becomes kNever.
  if (timeoutNs >= static_cast<std::uint64_t>(kNever - now)) return Deadline{kNever};
  return Deadline{now + static_cast<std::int64_t>(timeoutNs)};
}

bool Deadline::Passed() const {
  return ns != kNever && MonotonicNs() >= ns;
}

bool WaitForChange(const std::uint32_t* word, std::uint32_t seen, Deadline deadline) {
  for (;;) {
    if (__atomic_load_n(word, __ATOMIC_ACQUIRE) != seen) return true;
    timespec rel{};
    timespec* relp = nullptr;
    if (deadline.ns != Deadline::kNever) {
      // FUTEX_WAIT takes a relative time, so the remainder is recomputed on each pass and
      // interruptions cannot lengthen the wait. 1,500,000,000 ns left becomes 1 s plus 500,000,000
      // ns.
      std::int64_t left = deadline.ns - MonotonicNs();
      if (left <= 0) return false;
      rel.tv_sec = left / 1'000'000'000LL;
      rel.tv_nsec = left % 1'000'000'000LL;
      relp = &rel;
    }
    // The kernel rechecks the word against seen before sleeping, so a change since the load above
    // yields EAGAIN instead of a missed wake.
    long rc = syscall(SYS_futex, word, FUTEX_WAIT, seen, relp, nullptr, 0);
    if (rc != 0 && errno != EAGAIN && errno != EINTR) {
      // Timed out, or a failure that would only repeat: settle on what the word says now.
      return __atomic_load_n(word, __ATOMIC_ACQUIRE) != seen;
    }
  }
}

void WakeAll(std::uint32_t* word) {
  syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace lumetta::mxl
