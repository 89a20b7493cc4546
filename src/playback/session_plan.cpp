/*
 * Validates the desired session, then settles on one topology and fills the video, audio and sync
 * slots to match, handing stopped copies to the slots that are not to play.
 */
#include "playback/session_plan.hpp"

#include <algorithm>

namespace lumetta::playback {

base::Result<SessionPlan> BuildSessionPlan(const SessionConfig& desired, const SyncPredicate& canSync) {
  if (base::Error err = desired.Validate()) return base::Fail(base::Wrap(err, "validate desired session"));

  SessionPlan plan;
  const bool bothActive = desired.Video.Active && desired.Audio.Active;
  // An empty canSync counts as a refusal, and it is asked only once both feeds are known to be
  // active.
  if (desired.SyncRequested && bothActive && canSync && canSync(desired.Video, desired.Audio)) {
    plan.Topology = TopologySynchronized;
    plan.Video = stoppedFeed(desired.Video);
    plan.Audio = stoppedFeed(desired.Audio);
    plan.Sync = SyncPairConfig{desired.Video, desired.Audio};
  } else if (desired.Video.Active || desired.Audio.Active ||
             std::any_of(desired.Tiles.begin(), desired.Tiles.end(),
                         [](const FeedConfig& t) { return t.Active; })) {
    // One active tile is enough to get here, so both feeds may be inactive; they are passed on
    // unchanged, each with its own Active flag.
    plan.Topology = TopologyIndependent;
    plan.Video = desired.Video;
    plan.Audio = desired.Audio;
    plan.Sync = SyncPairConfig{stoppedFeed(desired.Video), stoppedFeed(desired.Audio)};
  } else {
    plan.Topology = TopologyIdle;
    plan.Video = stoppedFeed(desired.Video);
    plan.Audio = stoppedFeed(desired.Audio);
    plan.Sync = SyncPairConfig{stoppedFeed(desired.Video), stoppedFeed(desired.Audio)};
  }
  plan.Tiles = desired.Tiles;  // idle only when none of them is active
  return plan;
}

}  // namespace lumetta::playback
