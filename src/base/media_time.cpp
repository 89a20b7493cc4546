/*
 * Converts an index at a rational rate to nanoseconds, giving nullopt whenever a step would
 * overflow.
 */
#include "base/media_time.hpp"

namespace lumetta::base {

std::optional<__int128> IndexToNanoseconds(std::uint64_t index, std::int64_t num, std::int64_t den) {
  if (num == 0 || den == 0) return std::nullopt;
  constexpr __int128 kNsPerSecond = 1'000'000'000;
  __int128 n = 0;
  // Adding num / 2 makes the floor round to nearest: index 1 at 30000/1001 gives 1001000015000 /
  // 30000, so 33366667.
  if (__builtin_mul_overflow(static_cast<__int128>(index), static_cast<__int128>(den), &n) ||
      __builtin_mul_overflow(n, kNsPerSecond, &n) ||
      __builtin_add_overflow(n, static_cast<__int128>(num / 2), &n)) {
    return std::nullopt;
  }
  __int128 q = n / num;
  if ((n % num != 0) && ((n < 0) != (num < 0))) --q;  // floor, not truncation
  return q;
}

}  // namespace lumetta::base
