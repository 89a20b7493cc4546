#pragma once
// The one-shot timer the playlist controller arms for the current entry, behind a factory so tests
// can fire it by hand.
#include <functional>
#include <memory>

#include "base/chan.hpp"
#include "base/clock.hpp"
#include "base/duration.hpp"

namespace lumetta::playback {

class playlistTimer {
 public:
  virtual ~playlistTimer() = default;
  // Delivers the firing time once.
  virtual const base::Chan<base::SteadyTime>& C() const = 0;
  // True when this call stopped the timer before it fired.
  virtual bool Stop() = 0;
};

using playlistTimerFactory = std::function<std::unique_ptr<playlistTimer>(base::Duration)>;

// A system timer; it delivers steady-clock times.
std::unique_ptr<playlistTimer> newRealPlaylistTimer(base::Duration d);

}  // namespace lumetta::playback
