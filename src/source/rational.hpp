#pragma once
// A grain or sample rate as the flow info gives it.
#include <cstdint>

namespace lumetta::source {

struct Rational {
  std::int64_t Numerator = 0;
  std::int64_t Denominator = 0;

  bool operator==(const Rational&) const = default;
};

}  // namespace lumetta::source
