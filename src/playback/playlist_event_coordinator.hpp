#pragma once
// Watches the playlist, the session controller and the status store together and tells the playlist
// controller when the current entry's feeds really play and when they failed: at most one playing
// and at most one failure event per playlist revision, and never about a session that does not yet
// reflect the selected entry.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/chan.hpp"
#include "base/clock.hpp"
#include "base/duration.hpp"
#include "base/error.hpp"
#include "base/token.hpp"
#include "playback/config.hpp"
#include "playback/playlist_event.hpp"
#include "playback/playlist_model.hpp"
#include "playback/playlist_snapshot.hpp"
#include "playback/session_snapshot.hpp"
#include "playback/status.hpp"
#include "playback/status_store.hpp"

namespace lumetta::playback {

extern const base::Error ErrPlaylistEventOutputRequired;  // "playlist event output channel is required"

// The snapshot operations the coordinator polls. Each takes its owner's lock for the copy only.
using SessionSnapshotSource = std::function<std::optional<SessionSnapshot>()>;
using PlaybackStatusSnapshotSource = std::function<PlaybackStatusSnapshot()>;

// Periodic ticks, behind a factory so tests can tick by hand.
class playlistEventTicker {
 public:
  virtual ~playlistEventTicker() = default;
  virtual const base::Chan<base::SteadyTime>& C() const = 0;
  virtual void Stop() = 0;
};

using playlistEventTickerFactory = std::function<std::unique_ptr<playlistEventTicker>(base::Duration)>;

// A system ticker; late ticks are coalesced into one.
std::unique_ptr<playlistEventTicker> newRealPlaylistEventTicker(base::Duration interval);

inline constexpr base::Duration PlaylistEventInterval = std::chrono::milliseconds(10);

class PlaylistEventCoordinator {
 public:
  PlaylistEventCoordinator(const PlaylistEventCoordinator&) = delete;
  PlaylistEventCoordinator& operator=(const PlaylistEventCoordinator&) = delete;

  // Polls every interval until the token ends and returns its error. Waits for room in the output
  // queue when it is full.
  base::Error Run(const base::Token& token);

  // For tests: ticks by hand. Set before Run.
  void setTicker(playlistEventTickerFactory newTicker);

 private:
  friend base::Result<std::unique_ptr<PlaylistEventCoordinator>> NewPlaylistEventCoordinator(
      PlaylistSnapshotSource, SessionSnapshotSource, PlaybackStatusSnapshotSource, base::Chan<PlaylistEvent>);
  PlaylistEventCoordinator(PlaylistSnapshotSource playlist, SessionSnapshotSource session,
                           PlaybackStatusSnapshotSource statuses, base::Chan<PlaylistEvent> output);

  PlaylistSnapshotSource playlist_;
  SessionSnapshotSource session_;
  PlaybackStatusSnapshotSource statuses_;
  base::Chan<PlaylistEvent> output_;
  const base::Duration interval_ = PlaylistEventInterval;
  playlistEventTickerFactory newTicker_;
};

// Requires the output queue; absent snapshot sources are read as "no snapshot yet", so the
// coordinator then simply never reports.
base::Result<std::unique_ptr<PlaylistEventCoordinator>> NewPlaylistEventCoordinator(
    PlaylistSnapshotSource playlist, SessionSnapshotSource session, PlaybackStatusSnapshotSource statuses,
    base::Chan<PlaylistEvent> output);

// Whether the session controller has applied this entry: a valid entry whose configured feeds are
// active in desired with the same domain and UUID, whose missing feeds are absent and inactive
// there, and whose sync request is the same. A grid entry's tiles are desired's video feed and
// further tiles in order; without an audio feed of its own any sound the monitor chose is its.
bool PlaylistEntryMatchesSession(const PlaylistEntry& entry, const SessionConfig& desired);

// Whether every feed the session's plan plays is reported playing by a worker of the session's
// generation, for the planned source.
bool IsSessionPlaying(const SessionSnapshot& session, const PlaybackStatusSnapshot& statuses);

// The failed status of a planned unit of the session's generation, video before audio.
std::optional<Status> SessionFailureStatus(const SessionSnapshot& session,
                                           const PlaybackStatusSnapshot& statuses);

}  // namespace lumetta::playback
