#pragma once
// Where a grain or sample index falls in time. Index n of a flow at num/den per second starts at
// n × den × 10⁹ / num nanoseconds, rounded to nearest; the MXL library and the figures measured
// against its flows use this one conversion, so they agree on every index.
#include <cstdint>
#include <optional>

namespace lumetta::base {

// index × den × 10⁹ / num rounded to nearest, halves up, in exact 128-bit arithmetic (floored where
// a negative rate makes the quotient negative). Nothing for a zero numerator or denominator, or
// for a product beyond 128 bits (a lying index or an absurd rate): no time rather than a wrong one.
std::optional<__int128> IndexToNanoseconds(std::uint64_t index, std::int64_t num, std::int64_t den);

}  // namespace lumetta::base
