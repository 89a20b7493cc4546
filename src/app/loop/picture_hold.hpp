#pragma once
// Holding a synchronized picture back to meet its sound. The sound of a grain is queued in the
// audio output before its picture is handed to the frame loop, and is heard only after that queue
// and the device's buffer have played; the picture is on screen one draw after the loop starts
// drawing it. When the sound is due later than that, the draw waits for the difference, so both
// leave at once. Bounded twice: the loop must be back at the bridge before the next frame is offered
// (its own work on a frame and the hold within one frame period, less a margin), or the worker
// would wait there, read late, queue its sound late and ask for a longer hold still; and a stalled
// or far-off audio device never freezes the picture.
#include <cstdint>
#include <optional>

#include "base/clock.hpp"
#include "base/duration.hpp"

namespace lumetta::app {

inline constexpr base::Duration kMaxPictureHold = std::chrono::milliseconds(120);
inline constexpr base::Duration kPictureHoldMargin = std::chrono::milliseconds(4);

// How long to wait before drawing a frame whose sound is heard at soundDue, when a draw takes
// toScreen to reach the screen and the loop's own work on a frame (staging, overlay, draw; the
// present runs apart) takes busy: zero when the sound is not known (independent playback), already
// due, or due sooner than the draw lands, and at most period − busy − kPictureHoldMargin (zero for
// an unknown period) and maxHold.
base::Duration pictureHold(std::optional<base::SteadyTime> soundDue, base::SteadyTime now,
                           base::Duration toScreen, base::Duration busy, base::Duration period,
                           base::Duration maxHold = kMaxPictureHold);

// One frame period of a rate; zero when the rate is not a positive fraction.
base::Duration framePeriod(std::int64_t numerator, std::int64_t denominator);

// A duration smoothed over the frames it was measured on: the first sets it, each later one moves
// it a quarter of the way.
class durationEstimate {
 public:
  void Observe(base::Duration d);
  base::Duration Value() const { return value_; }

 private:
  base::Duration value_{0};
  bool seen_ = false;
};

}  // namespace lumetta::app
