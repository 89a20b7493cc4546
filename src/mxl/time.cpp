/*
 * Converts between TAI nanoseconds and indices at a rational rate. The public calls screen out
 * null and unusable rates, then share two conversion helpers, and the calls about the present add
 * a clock reading. Zero from the clock means failure, so they test for it before using the time.
 */
#include "mxl/time.hpp"

#include <ctime>
#include <optional>

#include "base/media_time.hpp"

namespace lumetta::mxl {

namespace {
constexpr __int128 kNsPerSecond = 1'000'000'000;
}  // namespace

std::uint64_t mxlGetTime() {
  timespec ts{};
  if (clock_gettime(CLOCK_TAI, &ts) != 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}

// The timestamp is taken as signed and the intermediate is signed, so values past 2^63 behave as
// every other MXL process computes them.
std::uint64_t TimestampToIndexAt(std::int64_t num, std::int64_t den, std::uint64_t timestamp) {
  if (num == 0 || den == 0) return MXL_UNDEFINED_INDEX;
  __int128 ts = static_cast<std::int64_t>(timestamp);
  // Adding half the divisor before the floor rounds to nearest. At 50/1, 30 ms gives (1.5 × 10⁹ +
  // 0.5 × 10⁹) / 10⁹ = 2.
  __int128 n = ts * num + kNsPerSecond / 2 * den;
  __int128 d = kNsPerSecond * den;
  __int128 q = n / d;
  // C++ division truncates toward zero, which would round negative values up: −3 / 2 gives −1, and
  // the step down makes it −2.
  if ((n % d != 0) && ((n < 0) != (d < 0))) --q;  // floor, not truncation
  return static_cast<std::uint64_t>(q);
}

// A product too large even for 128 bits (absurd rates) gives MXL_UNDEFINED_INDEX instead of
// overflowing.
std::uint64_t IndexToTimestampAt(std::int64_t num, std::int64_t den, std::uint64_t index) {
  const std::optional<__int128> ns = base::IndexToNanoseconds(index, num, den);
  if (!ns) return MXL_UNDEFINED_INDEX;
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(*ns));
}

std::uint64_t mxlTimestampToIndex(const mxlRational* editRate, std::uint64_t timestamp) {
  if (editRate == nullptr || !IsUsableRate(*editRate)) return MXL_UNDEFINED_INDEX;
  return TimestampToIndexAt(editRate->numerator, editRate->denominator, timestamp);
}

std::uint64_t mxlIndexToTimestamp(const mxlRational* editRate, std::uint64_t index) {
  if (editRate == nullptr) return MXL_UNDEFINED_INDEX;
  if (!IsUsableRate(*editRate)) return index == 0 ? 0 : MXL_UNDEFINED_INDEX;
  std::uint64_t ts = IndexToTimestampAt(editRate->numerator, editRate->denominator, index);
  // A very high rate can round a non-zero index to time 0, which is reserved for index 0: at 10¹⁰
  // per second, index 1 is 0.1 ns.
  if (ts == 0 && index != 0) return MXL_UNDEFINED_INDEX;
  return ts;
}

std::uint64_t mxlGetCurrentIndex(const mxlRational* editRate) {
  if (editRate == nullptr || !IsUsableRate(*editRate)) return MXL_UNDEFINED_INDEX;
  std::uint64_t now = mxlGetTime();
  if (now == 0) return MXL_UNDEFINED_INDEX;
  return TimestampToIndexAt(editRate->numerator, editRate->denominator, now);
}

std::uint64_t mxlGetNsUntilIndex(std::uint64_t index, const mxlRational* editRate) {
  if (editRate == nullptr || !IsUsableRate(*editRate)) return MXL_UNDEFINED_INDEX;
  std::uint64_t t = IndexToTimestampAt(editRate->numerator, editRate->denominator, index);
  std::uint64_t now = mxlGetTime();
  // Comparing first keeps the unsigned difference from wrapping. An unreadable clock also gives 0.
  return (now != 0 && t >= now) ? t - now : 0;
}

}  // namespace lumetta::mxl
