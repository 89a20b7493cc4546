/*
 * Polls three snapshots and turns them into playing and failed events for the current playlist
 * entry. On each tick Run reads the playlist, then the session, then the statuses, and goes on
 * only if the session's desired configuration matches the entry. SessionFailureStatus is asked
 * first, IsSessionPlaying second; both trust a status only if it carries the session's generation
 * and the planned source. The last revision reported for each kind is kept inside Run, so a new
 * call to Run starts with no memory of earlier reports.
 */
#include "playback/playlist_event_coordinator.hpp"

#include <utility>

#include "base/select.hpp"
#include "base/timer.hpp"

namespace lumetta::playback {

const base::Error ErrPlaylistEventOutputRequired =
    base::NewError("playlist event output channel is required");

namespace {

class realPlaylistEventTicker final : public playlistEventTicker {
 public:
  explicit realPlaylistEventTicker(base::Duration interval) : ticker_(interval) {}
  const base::Chan<base::SteadyTime>& C() const override { return ticker_.C(); }
  void Stop() override { ticker_.Stop(); }

 private:
  base::Ticker ticker_;
};

// A feed the entry leaves out must be absent in the session as well: an empty UUID and not active.
// Domain is not looked at in that case.
bool playlistFeedMatchesSession(const PlaylistFeed& feed, const FeedConfig& desired) {
  if (feed.IsConfigured())
    return desired.Active && desired.Domain == feed.Domain && desired.UUID == feed.UUID;
  return desired.UUID.empty() && !desired.Active;
}

// A worker of an earlier generation may have left its status behind, so the state alone proves
// nothing; the generation must match too, and present tells a stored status from an unset one.
bool statusIs(State state, const Status& status, bool present, std::uint64_t generation) {
  return present && status.Generation == generation && status.State == state;
}

bool statusIsPlaying(const Status& status, bool present, std::uint64_t generation,
                     const FeedConfig& planned) {
  return statusIs(StatePlaying, status, present, generation) && sameFeedSource(status.Feed, planned);
}

bool statusIsFailed(const Status& status, bool present, std::uint64_t generation, const FeedConfig& planned) {
  return statusIs(StateFailed, status, present, generation) && sameFeedSource(status.Feed, planned);
}

// Stops the ticker on every way out of Run.
struct tickerStop {
  playlistEventTicker& ticker;
  ~tickerStop() { ticker.Stop(); }
};

}  // namespace

std::unique_ptr<playlistEventTicker> newRealPlaylistEventTicker(base::Duration interval) {
  return std::make_unique<realPlaylistEventTicker>(interval);
}

bool PlaylistEntryMatchesSession(const PlaylistEntry& entry, const SessionConfig& desired) {
  // Validate yields an error, so a true value here means the entry is invalid, and an invalid
  // entry matches no session.
  if (entry.Validate() || entry.SyncRequested != desired.SyncRequested) return false;
  if (entry.Tiles.empty()) {
    return desired.Tiles.empty() && playlistFeedMatchesSession(entry.Video, desired.Video) &&
           playlistFeedMatchesSession(entry.Audio, desired.Audio);
  }
  // A grid: its first tile is the session's video feed, the others its further tiles in order.
  if (desired.Tiles.size() + 1 != entry.Tiles.size() ||
      !playlistFeedMatchesSession(entry.Tiles.front().Feed, desired.Video)) {
    return false;
  }
  // The size check above keeps i - 1 in range: an entry of 4 tiles needs 3 in desired, and the
  // entry's tile 3 is compared with desired tile 2.
  for (std::size_t i = 1; i < entry.Tiles.size(); ++i) {
    if (!playlistFeedMatchesSession(entry.Tiles[i].Feed, desired.Tiles[i - 1])) return false;
  }
  // Without a sound of its own a grid plays the heard tile's group audio, which the monitor picks
  // and changes as tiles are chosen: whatever it is, the entry is applied.
  return !entry.Audio.IsConfigured() || playlistFeedMatchesSession(entry.Audio, desired.Audio);
}

bool IsSessionPlaying(const SessionSnapshot& session, const PlaybackStatusSnapshot& statuses) {
  const std::uint64_t gen = session.Generation;
  if (statuses.Generation != gen) return false;
  const SessionPlan& plan = session.Plan;
  switch (plan.Topology) {
    case TopologyIndependent:
      // With neither feed active both checks below would be skipped and the session would count as
      // playing, so an empty plan is turned away first.
      if (!plan.Video.Active && !plan.Audio.Active) return false;
      if (plan.Video.Active && !statusIsPlaying(statuses.Video, statuses.HasVideo, gen, plan.Video))
        return false;
      if (plan.Audio.Active && !statusIsPlaying(statuses.Audio, statuses.HasAudio, gen, plan.Audio))
        return false;
      return true;
    // A synchronized session has one status for both feeds, so its pair is compared with the plan
    // instead of a single feed.
    case TopologySynchronized:
      return statusIs(StatePlaying, statuses.Sync, statuses.HasSync, gen) &&
             sameSyncSource(statuses.Sync.Pair, plan.Sync);
    default:
      return false;
  }
}

std::optional<Status> SessionFailureStatus(const SessionSnapshot& session,
                                           const PlaybackStatusSnapshot& statuses) {
  const std::uint64_t gen = session.Generation;
  if (statuses.Generation != gen) return std::nullopt;
  const SessionPlan& plan = session.Plan;
  switch (plan.Topology) {
    case TopologyIndependent:
      // One failed feed is enough for a failure, whereas playing needs every active feed. If both
      // failed, the video status is the one returned.
      if (plan.Video.Active && statusIsFailed(statuses.Video, statuses.HasVideo, gen, plan.Video)) {
        return statuses.Video;
      }
      if (plan.Audio.Active && statusIsFailed(statuses.Audio, statuses.HasAudio, gen, plan.Audio)) {
        return statuses.Audio;
      }
      return std::nullopt;
    case TopologySynchronized:
      if (statusIs(StateFailed, statuses.Sync, statuses.HasSync, gen) &&
          sameSyncSource(statuses.Sync.Pair, plan.Sync)) {
        return statuses.Sync;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

PlaylistEventCoordinator::PlaylistEventCoordinator(PlaylistSnapshotSource playlist,
                                                   SessionSnapshotSource session,
                                                   PlaybackStatusSnapshotSource statuses,
                                                   base::Chan<PlaylistEvent> output)
    : playlist_(std::move(playlist)),
      session_(std::move(session)),
      statuses_(std::move(statuses)),
      output_(std::move(output)),
      newTicker_(newRealPlaylistEventTicker) {}

base::Result<std::unique_ptr<PlaylistEventCoordinator>> NewPlaylistEventCoordinator(
    PlaylistSnapshotSource playlist, SessionSnapshotSource session, PlaybackStatusSnapshotSource statuses,
    base::Chan<PlaylistEvent> output) {
  if (output.IsNil()) return base::Fail(ErrPlaylistEventOutputRequired);
  // The constructor is private and open to this friend only, which std::make_unique is not, hence
  // the plain new.
  return std::unique_ptr<PlaylistEventCoordinator>(new PlaylistEventCoordinator(
      std::move(playlist), std::move(session), std::move(statuses), std::move(output)));
}

void PlaylistEventCoordinator::setTicker(playlistEventTickerFactory newTicker) {
  newTicker_ = std::move(newTicker);
}

base::Error PlaylistEventCoordinator::Run(const base::Token& token) {
  std::unique_ptr<playlistEventTicker> ticker = newTicker_(interval_);
  // Declared after the ticker and so destroyed before it: Stop still reaches a live object.
  tickerStop stop{*ticker};
  // 0 can stand for "nothing reported yet" because revision 0 is skipped below.
  std::uint64_t lastPlaying = 0;
  std::uint64_t lastFailure = 0;

  // Waits for room in the output queue; false when the token ended first.
  auto send = [&](PlaylistEvent event) {
    bool sent = false;
    // Waiting on the token as well keeps a full queue that nobody drains from blocking shutdown.
    base::Select().Send(output_, std::move(event), [&] { sent = true; }).Done(token).Wait();
    return sent;
  };

  for (;;) {
    bool ticked = false;
    base::Select()
        .Recv(ticker->C(), [&](std::optional<base::SteadyTime>) { ticked = true; })
        .Done(token)
        .Wait();
    if (!ticked) return token.Err();

    std::optional<PlaylistSnapshot> playlist = playlist_ ? playlist_() : std::nullopt;
    if (!playlist || !playlist->State.HasSelection || playlist->Revision == 0) continue;
    std::optional<SessionSnapshot> session = session_ ? session_() : std::nullopt;
    // Until the session controller has taken over the newly selected entry, its statuses still
    // concern the previous one and must not be reported under the new revision.
    if (!session || !PlaylistEntryMatchesSession(playlist->Entry, session->Desired)) continue;
    if (!statuses_) continue;
    const PlaybackStatusSnapshot statuses = statuses_();
    const std::uint64_t revision = playlist->Revision;

    // Checked before the timing conditions, so a failure is also reported for an entry that has no
    // duration, is paused or is already being timed.
    if (std::optional<Status> failed = SessionFailureStatus(*session, statuses)) {
      // If revision 7 fails, the first tick sends the event and later ticks stop here; a failure
      // under revision 8 is sent again.
      if (revision == lastFailure) continue;
      if (!send(PlaylistEvent{.Revision = revision, .Kind = PlaylistEventFailed, .Failure = *failed})) {
        return token.Err();
      }
      lastFailure = revision;
      continue;
    }

    // A playing event is sent only where a timer is still to be started. A paused entry is skipped
    // without setting lastPlaying, so it can still be reported on a tick after it is resumed.
    if (playlist->Entry.Duration <= base::Duration::zero() || playlist->Timing.Started ||
        playlist->Timing.Paused || revision == lastPlaying) {
      continue;
    }
    if (IsSessionPlaying(*session, statuses)) {
      if (!send(PlaylistEvent{.Revision = revision, .Kind = PlaylistEventPlaying, .Failure = {}})) {
        return token.Err();
      }
      // Recorded only once the event is in the queue.
      lastPlaying = revision;
    }
  }
}

}  // namespace lumetta::playback
