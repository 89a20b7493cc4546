#pragma once
// Session and status snapshots as the session controller and the status store would publish them.
#include <cstdint>
#include <string>

#include "playback/config.hpp"
#include "playback/playlist_model.hpp"
#include "playback/session_snapshot.hpp"
#include "playback/status.hpp"
#include "playback/status_store.hpp"

namespace lumetta::playback::playlisttest {

// The session controller's snapshot after it applied desired: synchronized when asked for and both
// feeds are active (one domain in these suites), else independent when a feed is active, else idle.
inline SessionSnapshot SessionFor(const SessionConfig& desired, std::uint64_t generation) {
  SessionSnapshot s;
  s.Desired = desired;
  s.Generation = generation;
  SessionPlan& p = s.Plan;
  if (desired.SyncRequested && desired.Video.Active && desired.Audio.Active) {
    p.Topology = TopologySynchronized;
    p.Video = stoppedFeed(desired.Video);
    p.Audio = stoppedFeed(desired.Audio);
    p.Sync = SyncPairConfig{desired.Video, desired.Audio};
  } else if (desired.Video.Active || desired.Audio.Active) {
    p.Topology = TopologyIndependent;
    p.Video = desired.Video;
    p.Audio = desired.Audio;
    p.Sync = SyncPairConfig{stoppedFeed(desired.Video), stoppedFeed(desired.Audio)};
  } else {
    p.Topology = TopologyIdle;
    p.Video = stoppedFeed(desired.Video);
    p.Audio = stoppedFeed(desired.Audio);
    p.Sync = SyncPairConfig{stoppedFeed(desired.Video), stoppedFeed(desired.Audio)};
  }
  return s;
}

inline Status FeedStatus(Unit unit, State state, std::uint64_t generation, const FeedConfig& feed) {
  Status s;
  s.Unit = unit;
  s.State = state;
  s.Generation = generation;
  s.Feed = feed;
  s.Attempt = 1;
  if (state == StateFailed) {
    s.FailedAttempts = 1;
    s.Err = base::NewError("open video: flow " + feed.UUID + " not found");
  }
  return s;
}

inline Status SyncStatus(State state, std::uint64_t generation, const SyncPairConfig& pair) {
  Status s;
  s.Unit = UnitSync;
  s.State = state;
  s.Generation = generation;
  s.Pair = pair;
  s.Attempt = 1;
  return s;
}

// A store snapshot of one generation holding the given statuses (absent ones when the flag is false).
struct Statuses {
  PlaybackStatusSnapshot snap;
  explicit Statuses(std::uint64_t generation) { snap.Generation = generation; }
  Statuses& Video(Status s) {
    snap.Video = std::move(s);
    snap.HasVideo = true;
    return *this;
  }
  Statuses& Audio(Status s) {
    snap.Audio = std::move(s);
    snap.HasAudio = true;
    return *this;
  }
  Statuses& Sync(Status s) {
    snap.Sync = std::move(s);
    snap.HasSync = true;
    return *this;
  }
  operator PlaybackStatusSnapshot() const { return snap; }
};

}  // namespace lumetta::playback::playlisttest
