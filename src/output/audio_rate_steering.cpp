#include "output/audio_rate_steering.hpp"

#include <algorithm>
#include <chrono>

namespace lumetta::output {

namespace {

// A PI controller on the smoothed queue error, about critically damped with a time constant of two
// seconds: slow enough to smooth out the device's pull-sized steps, fast enough to catch a clock
// that is 2 % off before the queue runs dry.
constexpr double kProportional = 1.0;  // per second of error
constexpr double kIntegral = 0.25;     // per second of error per second
constexpr double kSmoothing = 0.3;     // seconds: time constant of the error filter

double seconds(base::Duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

audioSteeringStep steerAudioQueue(audioSteeringState& state, const audioSteering& settings,
                                  base::Duration queued, base::Duration batch) {
  audioSteeringStep step;
  step.ratio = state.ratio;
  const base::Duration ceiling = std::max(settings.target, settings.maxTarget);
  base::Duration target = std::clamp(state.target, settings.target, ceiling);
  const double dt = std::max(seconds(batch), 0.0);
  if (queued <= base::Duration(0)) {
    // Ran dry (or a new stream): the gap has happened, so refill the cushion at once; a gap while
    // sound was flowing says the producer is less regular than the target allowed for.
    if (state.flowing) {
      ++state.underruns;
      target = std::min(target + settings.raiseStep, ceiling);
    }
    state.flowing = true;
    state.target = target;
    step.target = target;
    step.pad = target;
    state.filteredError = 0;
    return step;
  }
  state.flowing = true;
  const auto relax = std::chrono::duration_cast<base::Duration>(
      std::chrono::duration<double>(seconds(settings.relaxPerMinute) * dt / 60));
  target = std::max(settings.target, target - relax);
  state.target = target;
  step.target = target;
  if (queued > target + settings.farOff) {
    step.drop = queued - target;
    state.filteredError = 0;
    return step;
  }
  const double error = seconds(queued - target);
  state.filteredError += (error - state.filteredError) * (dt / (dt + kSmoothing));
  const double limit = settings.maxAdjust;
  state.drift = std::clamp(state.drift + kIntegral * state.filteredError * dt, -limit, limit);
  const double wanted = 1 + std::clamp(state.drift + kProportional * state.filteredError, -limit, limit);
  const double slew = settings.maxSlewPerSecond * dt;
  state.ratio = std::clamp(wanted, state.ratio - slew, state.ratio + slew);
  step.ratio = state.ratio;
  return step;
}

double driftPpm(const audioSteeringState& state) {
  return state.drift * 1e6;
}

}  // namespace lumetta::output
