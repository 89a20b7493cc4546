#pragma once
// Media time: TAI nanoseconds since 1970-01-01 00:00:00 TAI, and grain/sample indices at a rate.
// Index 0 is timestamp 0; conversions round to nearest (ties up) in exact 128-bit arithmetic, so
// every process that shares a clock agrees on which index "now" is.
#include <cstdint>

#include "mxl/records.hpp"

namespace lumetta::mxl {

// CLOCK_TAI in ns; 0 when the clock cannot be read.
std::uint64_t mxlGetTime();

// The index of now at the rate; MXL_UNDEFINED_INDEX for a null or unusable (zero) rate.
std::uint64_t mxlGetCurrentIndex(const mxlRational* editRate);

// MXL_UNDEFINED_INDEX for a null rate, and for an unusable rate with a non-zero index.
std::uint64_t mxlIndexToTimestamp(const mxlRational* editRate, std::uint64_t index);

// MXL_UNDEFINED_INDEX for a null or unusable rate.
std::uint64_t mxlTimestampToIndex(const mxlRational* editRate, std::uint64_t timestamp);

// Nanoseconds from now until the index starts, 0 when it already has; MXL_UNDEFINED_INDEX for a null
// or unusable rate.
std::uint64_t mxlGetNsUntilIndex(std::uint64_t index, const mxlRational* editRate);

// The conversions without the API's null handling: round(ts × num / (10⁹ × den)) and
// round(index × den × 10⁹ / num); MXL_UNDEFINED_INDEX for a zero numerator or denominator.
std::uint64_t TimestampToIndexAt(std::int64_t num, std::int64_t den, std::uint64_t timestamp);
std::uint64_t IndexToTimestampAt(std::int64_t num, std::int64_t den, std::uint64_t index);

constexpr bool IsUsableRate(const mxlRational& r) {
  return r.numerator != 0 && r.denominator != 0;
}

}  // namespace lumetta::mxl
