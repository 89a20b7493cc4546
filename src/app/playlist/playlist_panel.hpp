#pragma once
// The body of the overlay's "Playlist" header: the loaded file and its retry settings, the last
// failure, the entry picker, previous/next, pause/resume and the current entry with its timing.
// It keeps no state: each frame reads the playlist controller's snapshot and steers only by
// queueing commands, never waiting for them to take effect.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.hpp"
#include "base/duration.hpp"
#include "playback/config.hpp"
#include "playback/playlist_model.hpp"
#include "playback/playlist_snapshot.hpp"
#include "playback/playlist_timing.hpp"

namespace lumetta::app {

// How the panel steers the playlist. Each call queues one command without waiting and says whether
// it was queued.
class PlaylistOperations {
 public:
  virtual ~PlaylistOperations() = default;
  virtual bool Select(std::int64_t index) = 0;
  virtual bool Next() = 0;
  virtual bool Previous() = 0;
  virtual bool Pause() = 0;
  virtual bool Resume() = 0;
};

// What the panel shows besides the snapshot. Fixed for the program's life.
struct PlaylistPanelView {
  playback::Playlist Playlist;                // as loaded from the file
  std::string Path;                           // --playlist
  playback::RetryPolicy Retry;                // the start-up policy the feed workers use
  playback::PlaylistSnapshotSource Snapshot;  // the controller's snapshot; empty reads as none
  std::function<base::SteadyTime()> Now;      // the controller's clock; empty: the system's monotonic clock
};

// Main thread, inside an overlay frame (between the "Playlist" header and the next one).
void DrawPlaylistPanel(const PlaylistPanelView& view, PlaylistOperations& ops);

// The entry's Name, or "Entry N" with N its position counted from 1.
std::string playlistEntryDisplayName(const std::string& name, std::int64_t index);

struct PlaylistTimingProgress {
  base::Duration Remaining{0};
  float Fraction = 0;  // 0 at the start, 1 when the time is up
};

// Time left and the share of the entry's time used up, clamped to the entry's Duration and [0, 1].
PlaylistTimingProgress playlistTimingProgress(const playback::PlaylistTimingState& timing,
                                              base::SteadyTime now);

// Rounded to the nearest second, halfway values up; saturates instead of overflowing.
base::Duration roundToSecond(base::Duration d);

}  // namespace lumetta::app
