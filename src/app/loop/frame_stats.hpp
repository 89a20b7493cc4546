#pragma once
// The frame loop's statistics: frames taken and missed per one-second window, the displayed frame
// rate of the last completed window, and the statistics line written once a window completes.
// Main thread only; time comes from the caller, so tests drive it with a fake clock.
#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/duration.hpp"

namespace lumetta::app {

inline constexpr base::Duration kStatsWindow = std::chrono::seconds(1);

// "fps=%.1f dropped=%d idx=%d frameTime=%.2fms\n", the frame time in whole microseconds / 1000.
std::string statisticsLine(double fps, std::uint64_t dropped, std::uint64_t index, base::Duration frameTime);

class FrameStatsWindow {
 public:
  explicit FrameStatsWindow(base::SteadyTime start) : windowStart_(start) {}

  // One frame arrived at `now` with `dropped` frames missed before it. When at least a second has
  // passed since the window started, the window completes: the displayed frame rate is updated,
  // the statistics line is returned (frameTime: since the iteration started) and a new window
  // starts at now. Without frames no window ever completes, and the rate keeps its last value.
  std::optional<std::string> OnFrame(base::SteadyTime now, std::uint64_t dropped, std::uint64_t index,
                                     base::Duration frameTime);
  // An iteration without a frame while a video feed is configured: a lost feed keeps its line
  // coming, so a window that completes without frames gives fps=0.0 (index: the last frame's).
  std::optional<std::string> OnIdle(base::SteadyTime now, std::uint64_t lastIndex, base::Duration frameTime);

  double DisplayedFPS() const { return displayedFPS_; }
  std::uint64_t DroppedTotal() const { return droppedTotal_; }
  std::uint64_t WindowFrames() const { return windowFrames_; }
  std::uint64_t WindowDropped() const { return windowDropped_; }

 private:
  std::optional<std::string> completeWindow(base::SteadyTime now, std::uint64_t index,
                                            base::Duration frameTime);

  base::SteadyTime windowStart_;
  std::uint64_t windowFrames_ = 0;
  std::uint64_t windowDropped_ = 0;
  std::uint64_t droppedTotal_ = 0;  // never reset
  double displayedFPS_ = 0;
};

// How long paceFrame sleeps after an iteration that started `elapsed` ago: the rest of a 1/60 s
// slot, or nothing when the slot is used up.
inline constexpr base::Duration kPaceSlot = std::chrono::nanoseconds(16'666'666);
base::Duration paceDelay(base::Duration elapsed);

}  // namespace lumetta::app
