#pragma once
// Frames missed within one uninterrupted run of a feed, and the interruptions apart from them. A
// gap across a writer's outage or the user's Stop is no loss of the reader's: counting it as
// dropped would make the figure useless for judging the reader's health. Main thread only; time
// comes from the caller.
#include <cstdint>
#include <optional>

#include "app/loop/drop_tracker.hpp"
#include "base/clock.hpp"
#include "base/duration.hpp"
#include "playback/config.hpp"

namespace lumetta::app {

class FrameRunTracker {
 public:
  // Every iteration: whether the plan names a video feed now. A feed the plan dropped (stopped or
  // removed) ends its run; the frames after it start a new one.
  void OnIteration(bool videoPlanned);

  // A frame taken at `now`. statusAttempt: the attempt the picture's worker reports (0 while it
  // has not reported). A new attempt of the same worker means its previous one failed: the frames
  // start a new run, and the time since the previous frame counts as one outage. Returns the
  // frames missed before this one within the run.
  std::uint64_t OnFrame(base::SteadyTime now, std::uint64_t generation, const playback::FeedConfig& source,
                        std::uint64_t index, std::int64_t statusAttempt);

  std::uint64_t Outages() const { return outages_; }
  base::Duration OutageTime() const { return outageTime_; }

 private:
  DropTracker drops_;
  std::int64_t attempt_ = 0;  // of the run's frames; 0: not known yet
  bool interrupted_ = false;  // the plan dropped the feed since the last frame
  std::optional<base::SteadyTime> lastFrameAt_;
  std::uint64_t outages_ = 0;
  base::Duration outageTime_{0};
};

}  // namespace lumetta::app
