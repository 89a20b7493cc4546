#pragma once
// A grain or sample rate as the flow info gives it, and its form in the library's records.
#include <cstdint>

#include "mxl/records.hpp"

namespace lumetta::source {

struct Rational {
  std::int64_t Numerator = 0;
  std::int64_t Denominator = 0;

  bool operator==(const Rational&) const = default;
};

inline mxl::mxlRational toMxl(const Rational& r) {
  return mxl::mxlRational{r.Numerator, r.Denominator};
}
inline Rational fromMxl(const mxl::mxlRational& r) {
  return Rational{r.numerator, r.denominator};
}

}  // namespace lumetta::source
