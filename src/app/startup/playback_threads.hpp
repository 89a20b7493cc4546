#pragma once
// The playback threads and what stops them. Stopping is done once, by the normal shutdown or, on
// an abnormal end, by the clean-up registered when the first thread started. Quitting must not
// hang on a task stuck in a call that never returns: all of them together get kShutdownBound.
#include <vector>

#include "app/startup/player_playback.hpp"
#include "base/duration.hpp"
#include "base/error.hpp"
#include "base/task.hpp"
#include "base/token.hpp"

namespace lumetta::app {

inline constexpr base::Duration kShutdownBound = std::chrono::milliseconds(800);

struct playbackThreads {
  base::CancelFunc cancelRoot;
  base::Task controller;  // "playback controller"
  base::Task playlist;    // "playlist runtime"
  base::Task flowList;    // "flow listing": the settings panel's; ends with the root token
  base::Task verbose;     // "verbose report": --verbose's per-second worker lines; ends with the root token
  base::Task data;        // "data feed": the ancillary data slot; ends with the root token
  std::vector<base::Task> tileData;    // "tile data feed": the grid's further tiles' data slots
  std::vector<base::Task> tileMeters;  // "tile meter": each tile's audio bars
  playerPlayback* playback = nullptr;
  bool stopped = false;

  // False when some thread did not stop in time: it was logged, and the caller must leave the
  // process without releasing what that thread may still use.
  bool Stop();
};

// After a thread that would not stop: nothing it may touch can be released, so the process ends here.
[[noreturn]] void leaveWithoutCleanUps(int status);

}  // namespace lumetta::app
