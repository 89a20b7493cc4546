#pragma once
// The playlist at run time: the playlist controller and its event coordinator on two threads of
// their own, fed by the overlay's commands (never waiting) and by the coordinator's reports.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/playlist/playlist_panel.hpp"
#include "app/startup/window_startup.hpp"
#include "base/chan.hpp"
#include "base/error.hpp"
#include "base/token.hpp"
#include "playback/config.hpp"
#include "playback/playlist_commands.hpp"
#include "playback/playlist_controller.hpp"
#include "playback/playlist_event.hpp"
#include "playback/playlist_event_coordinator.hpp"
#include "playback/playlist_model.hpp"

namespace lumetta::app {

extern const base::Error ErrPlayerPlaybackRequired;           // "player playback is required"
extern const base::Error ErrPlayerSessionControllerRequired;  // "player session controller is required"
extern const base::Error ErrPlayerStatusStoreRequired;        // "player status store is required"

inline constexpr std::size_t kPlaylistCommandQueueSize = 32;
inline constexpr std::size_t kPlaylistEventQueueSize = 8;

// A copyable handle: every copy steers the same controller through the same queues.
struct playerPlaylist final : PlaylistOperations {
  std::shared_ptr<playback::PlaylistController> Controller;
  std::shared_ptr<playback::PlaylistEventCoordinator> coordinator;
  base::Chan<playback::PlaylistCommand> commands;  // capacity 32; main thread writes, the controller reads
  base::Chan<playback::PlaylistEvent> events;      // capacity 8; the coordinator writes, the controller reads

  // Each queues one command without waiting; false when the queue was full (the command is dropped
  // and "playlist command queue is full" is logged).
  bool Select(std::int64_t index) override;
  bool Next() override;
  bool Previous() override;
  bool Pause() override;
  bool Resume() override;

  // Runs the controller and the coordinator until either ends or the token does. The token's own
  // end is reported as its error; otherwise the first real error of the two, where a thread's
  // cancellation caused only by the other thread's end does not count.
  base::Error Run(const base::Token& token) const;

 private:
  bool queue(playback::PlaylistCommand cmd) const;
};

// Seams for tests; empty members mean the system clock, timers and ticker.
struct playerPlaylistOptions {
  playback::PlaylistControllerOptions Controller;
  playback::playlistEventTickerFactory Ticker;
};

// playback must carry its session controller and status store (checked in that order after
// playback itself); the controller's own errors are returned unchanged.
base::Result<playerPlaylist> newPlayerPlaylist(const playback::Playlist& playlist,
                                               const playback::RetryPolicy& retry,
                                               const playerPlayback* playback,
                                               playerPlaylistOptions options = {});

// Runs a and b as a base::TaskPair under token (either's end ends both) and reports as
// playerPlaylist::Run does.
base::Error runPlaylistThreads(const base::Token& token,
                               const std::function<base::Error(const base::Token&)>& a,
                               const std::function<base::Error(const base::Token&)>& b);

// What the window start-up plugs in for a loaded playlist: the runner, the start-up selection and
// the "Playlist" panel, which shows playlistPath as the file.
PlaylistRuntimeFactory playlistRuntimeFactory(std::string playlistPath);

}  // namespace lumetta::app
