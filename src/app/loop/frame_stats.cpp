/*
 * Counts taken and missed frames and turns them into a frame rate and a text line about once a
 * second. Turns with a frame and turns without one both end in completeWindow, so either kind can
 * close a window, but only a frame adds to the counters. The running total of missed frames
 * survives the reset that starts each new window.
 */
#include "app/loop/frame_stats.hpp"

#include <fmt/format.h>

namespace lumetta::app {

std::string statisticsLine(double fps, std::uint64_t dropped, std::uint64_t index, base::Duration frameTime) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(frameTime).count();
  return fmt::format("fps={:.1f} dropped={} idx={} frameTime={:.2f}ms\n", fps, dropped, index,
                     static_cast<double>(micros) / 1000.0);
}

std::optional<std::string> FrameStatsWindow::OnFrame(base::SteadyTime now, std::uint64_t dropped,
                                                     std::uint64_t index, base::Duration frameTime) {
  windowDropped_ += dropped;
  droppedTotal_ += dropped;
  windowFrames_ += 1;
  return completeWindow(now, index, frameTime);
}

std::optional<std::string> FrameStatsWindow::OnIdle(base::SteadyTime now, std::uint64_t lastIndex,
                                                    base::Duration frameTime) {
  return completeWindow(now, lastIndex, frameTime);
}

std::optional<std::string> FrameStatsWindow::completeWindow(base::SteadyTime now, std::uint64_t index,
                                                            base::Duration frameTime) {
  const base::Duration elapsed = now - windowStart_;
  // A window lasts at least a second rather than exactly one, so the rate below divides by the
  // measured time: 30 frames in 1.25 s give 24.0.
  if (elapsed < kStatsWindow) return std::nullopt;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const double seconds =
      static_cast<double>(secs.count()) + static_cast<double>((elapsed - secs).count()) / 1e9;
  displayedFPS_ = static_cast<double>(windowFrames_) / seconds;
  // Built before the resets below, which clear the missed count it reports.
  std::string line = statisticsLine(displayedFPS_, windowDropped_, index, frameTime);
  windowStart_ = now;
  windowFrames_ = 0;
  windowDropped_ = 0;
  return line;
}

// 10 ms elapsed leaves 6.666666 ms; 20 ms leaves zero, never a negative sleep.
base::Duration paceDelay(base::Duration elapsed) {
  const base::Duration rest = kPaceSlot - elapsed;
  return rest > base::Duration::zero() ? rest : base::Duration::zero();
}

}  // namespace lumetta::app
