/*
 * Works out how long a picture waits for its sound, and supplies the frame period and smoothed
 * durations such a calculation needs.
 */
#include "app/loop/picture_hold.hpp"

#include <algorithm>

namespace lumetta::app {

base::Duration pictureHold(std::optional<base::SteadyTime> soundDue, base::SteadyTime now,
                           base::Duration toScreen, base::Duration busy, base::Duration period,
                           base::Duration maxHold) {
  if (!soundDue) return base::Duration(0);
  const base::Duration wait = *soundDue - now - toScreen;
  const base::Duration bound = std::min(maxHold, period - busy - kPictureHoldMargin);
  // With a 40 ms period and 6 ms busy the bound is 30 ms, so a 50 ms wait becomes 30. The inner
  // max keeps the upper limit from dropping below zero, which std::clamp does not allow.
  return std::clamp(wait, base::Duration(0), std::max(bound, base::Duration(0)));
}

base::Duration framePeriod(std::int64_t numerator, std::int64_t denominator) {
  if (numerator <= 0 || denominator <= 0) return base::Duration(0);
  // A rate below 1/1000 fps holds no longer than the picture's own bound anyway.
  if (denominator / numerator >= 1000) return std::chrono::seconds(1000);
  // Multiplied in 128 bits so a large denominator cannot overflow; 30000/1001 gives 33,366,666 ns.
  return base::Duration(
      static_cast<base::Duration::rep>(static_cast<__int128>(denominator) * 1'000'000'000 / numerator));
}

void durationEstimate::Observe(base::Duration d) {
  if (d < base::Duration(0)) return;
  if (!seen_) {
    value_ = d;
    seen_ = true;
    return;
  }
  // After 20 ms, an observed 28 ms moves the value to 22 ms.
  value_ += (d - value_) / 4;
}

}  // namespace lumetta::app
