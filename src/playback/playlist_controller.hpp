#pragma once
// The playlist state machine: keeps the selection, turns each change of it into one
// SessionCommandSetSession, runs the current entry's timer from the moment its feeds are reported
// playing, and applies the failure policy when they are reported failed. Every change is published
// as a snapshot for the overlay and the event coordinator.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "base/chan.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/token.hpp"
#include "playback/config.hpp"
#include "playback/playlist_commands.hpp"
#include "playback/playlist_event.hpp"
#include "playback/playlist_model.hpp"
#include "playback/playlist_snapshot.hpp"
#include "playback/playlist_timer.hpp"
#include "playback/playlist_timing.hpp"
#include "playback/session_command.hpp"

namespace lumetta::playback {

extern const base::Error ErrNilSessionCommandChannel;  // "session-command channel is nil"

// Seams for tests. Empty members mean the system's monotonic clock and timers and no observer.
struct PlaylistControllerOptions {
  // The clock and the entry timers; both must share one time base (timers deliver that clock's time).
  std::function<base::SteadyTime()> now;
  playlistTimerFactory newTimer;
  // Sees every published snapshot, in order, on Run's task, after the lock is released.
  std::function<void(const PlaylistSnapshot&)> published;
};

class PlaylistController {
 public:
  PlaylistController(const PlaylistController&) = delete;
  PlaylistController& operator=(const PlaylistController&) = delete;

  // Blocks until commands is closed (success) or the token ends (its error). commands comes from
  // the overlay, events from the event coordinator; a closed events queue is simply no longer
  // watched. Run alone selects, times and sends; it waits for room in the session queue.
  base::Error Run(const base::Token& token, base::Chan<PlaylistCommand> commands,
                  base::Chan<PlaylistEvent> events);

  // The last published snapshot; nullopt before Run published its first. Any thread.
  std::optional<PlaylistSnapshot> Snapshot() const;

  const Playlist& playlist() const { return playlist_; }

 private:
  friend base::Result<std::unique_ptr<PlaylistController>> NewPlaylistController(Playlist, RetryPolicy,
                                                                                 base::Chan<SessionCommand>,
                                                                                 PlaylistControllerOptions);
  PlaylistController(Playlist playlist, RetryPolicy retry, base::Chan<SessionCommand> sessions,
                     PlaylistControllerOptions options);

  void publish(const PlaylistState& state, std::uint64_t revision, const PlaylistTimingState& timing);
  void setFailure(PlaylistFailure failure);
  void clearFailure();

  // Fixed at construction.
  const Playlist playlist_;
  const RetryPolicy retry_;
  const base::Chan<SessionCommand> sessions_;
  const std::function<base::SteadyTime()> now_;
  const playlistTimerFactory newTimer_;
  const std::function<void(const PlaylistSnapshot&)> published_;

  mutable std::shared_mutex mu_;
  PlaylistSnapshot snapshot_;  // written by Run under mu_
  bool hasSnapshot_ = false;   // written by Run under mu_
  PlaylistFailure failure_;    // written by Run under mu_; Revision 0: none recorded
};

// Checks, in order: the playlist, the retry policy (their errors unchanged), the session queue.
base::Result<std::unique_ptr<PlaylistController>> NewPlaylistController(
    Playlist playlist, RetryPolicy retry, base::Chan<SessionCommand> sessions,
    PlaylistControllerOptions options = {});

}  // namespace lumetta::playback
