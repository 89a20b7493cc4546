#pragma once
// Holding the sound queued in SDL at a target length. The device plays at its own clock, never
// quite the source's: a queue left alone grows or runs dry. Each batch measures the queue and
// steers the stream's playback rate a little (SDL_SetAudioStreamFrequencyRatio), so the pitch glides
// by at most 1 % a second and never beyond a few per cent; only a queue far too long (after a burst) drops
// sound, and a queue that ran dry (after a stall) is refilled with silence at once.
//
// The target is as short as the producer's regularity allows: every queue that runs dry once sound
// is flowing raises it a step (up to a ceiling), and a run without one lets it creep back down, so a
// steady machine keeps the sound close to its picture and a loaded one buys margin against gaps.
//
// Typical use, once per batch before it is put:
//   audioSteeringStep step = steerAudioQueue(state, settings, queuedTime, batchDuration);
//   set step.ratio on the stream; put step.pad of silence; drop step.drop from the batch's start.
#include <cstdint>

#include "base/duration.hpp"

namespace lumetta::output {

struct audioSteering {
  base::Duration target{0};          // queued sound to hold just before a batch is added (the lowest)
  base::Duration maxTarget{0};       // what underruns may raise it to; at or below target it stays fixed
  base::Duration raiseStep{0};       // the raise for each underrun
  base::Duration relaxPerMinute{0};  // the way back down per minute of sound without one
  base::Duration farOff{0};          // a queue longer than target + farOff drops the excess
  double maxAdjust = 0.04;           // the rate stays within 1 ± maxAdjust
  double maxSlewPerSecond = 0.01;    // and changes by at most this much per second of sound
};

// Owned by the sink's one producer thread; reset when a stream is opened.
struct audioSteeringState {
  double filteredError = 0;  // seconds: the queue's distance from target, smoothed
  double drift = 0;          // the rate offset (ratio − 1) that holds the queue: the clocks' difference
  double ratio = 1;          // the rate last decided
  base::Duration target{0};  // the target in force; zero until the first decision
  bool flowing = false;      // sound has been queued since the stream opened: an empty queue is a gap
  std::uint64_t underruns = 0;
};

struct audioSteeringStep {
  double ratio = 1;
  base::Duration pad{0};     // silence to put before the batch
  base::Duration drop{0};    // sound to drop from the batch's start (the caller caps it at the batch)
  base::Duration target{0};  // the target this decision held to
};

// One decision from the queue measured before a batch of `batch` play time is added.
audioSteeringStep steerAudioQueue(audioSteeringState& state, const audioSteering& settings,
                                  base::Duration queued, base::Duration batch);

// The measured difference of the device's clock from the source's, in parts per million: positive
// when the device plays slower than the source (the stream is sped up to keep pace).
double driftPpm(const audioSteeringState& state);

}  // namespace lumetta::output
