#include "playback/playlist_timer.hpp"

#include <algorithm>
#include <chrono>

#include "base/timer.hpp"

namespace lumetta::playback {

namespace {

class realPlaylistTimer final : public playlistTimer {
 public:
  explicit realPlaylistTimer(base::Duration d) : timer_(clampForClock(d)) {}
  const base::Chan<base::SteadyTime>& C() const override { return timer_.C(); }
  bool Stop() override { return timer_.Stop(); }

 private:
  // An entry may last longer than the steady clock can count from now; such a timer never fires
  // in practice, so capping it keeps the system timer's arithmetic in range.
  static base::Duration clampForClock(base::Duration d) {
    const auto headroom = base::SteadyTime::max() - std::chrono::steady_clock::now() - std::chrono::hours(24);
    return std::clamp<base::Duration>(d, base::Duration::zero(), headroom);
  }

  base::Timer timer_;
};

}  // namespace

std::unique_ptr<playlistTimer> newRealPlaylistTimer(base::Duration d) {
  return std::make_unique<realPlaylistTimer>(d);
}

}  // namespace lumetta::playback
