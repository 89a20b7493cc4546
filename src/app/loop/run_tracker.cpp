#include "app/loop/run_tracker.hpp"

namespace lumetta::app {

void FrameRunTracker::OnIteration(bool videoPlanned) {
  if (!videoPlanned) interrupted_ = true;
}

std::uint64_t FrameRunTracker::OnFrame(base::SteadyTime now, std::uint64_t generation,
                                       const playback::FeedConfig& source, std::uint64_t index,
                                       std::int64_t statusAttempt) {
  // Another runtime or another feed restarts the tracker by itself; only a new attempt of the same
  // worker is an outage.
  const bool sameWorker = drops_.valid && drops_.generation == generation &&
                          drops_.sourceDomain == source.Domain && drops_.sourceUUID == source.UUID &&
                          !interrupted_;
  const bool newAttempt = statusAttempt != 0 && attempt_ != 0 && statusAttempt != attempt_;
  if (sameWorker && newAttempt) {
    ++outages_;
    if (lastFrameAt_) outageTime_ += now - *lastFrameAt_;
  }
  if (!sameWorker || newAttempt) drops_.valid = false;  // the next Observe restarts on this frame
  if (statusAttempt != 0 || !sameWorker) attempt_ = statusAttempt;
  interrupted_ = false;
  lastFrameAt_ = now;
  return drops_.Observe(generation, source, index);
}

}  // namespace lumetta::app
