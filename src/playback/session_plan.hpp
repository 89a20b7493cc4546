#pragma once
// Which slots run with which feeds, derived from the desired session.
#include <vector>

#include "base/error.hpp"
#include "playback/config.hpp"
#include "playback/contracts.hpp"
#include "playback/status.hpp"

namespace lumetta::playback {

// All three configurations carry the desired domains and UUIDs; only their Active flags say which
// slot plays.
struct SessionPlan {
  SessionTopology Topology = TopologyIdle;
  FeedConfig Video;               // for the video slot
  FeedConfig Audio;               // for the audio slot
  SyncPairConfig Sync;            // for the sync slot
  std::vector<FeedConfig> Tiles;  // for the tile slots, one each: the grid's tiles after the first

  bool operator==(const SessionPlan&) const = default;
};

// Synchronized when sync is requested, both feeds are active and canSync (if present) agrees;
// independent when any feed (or tile) is active; idle otherwise. The tiles play in either topology
// that runs, beside the video, audio or synchronized slots. A sync request that cannot be honoured is
// not an error: the session plays independently. Fails only when desired does not validate
// ("validate desired session: %w").
base::Result<SessionPlan> BuildSessionPlan(const SessionConfig& desired, const SyncPredicate& canSync);

}  // namespace lumetta::playback
