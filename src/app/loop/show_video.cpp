/*
 * Derives from a session snapshot which feed each picture should come from, and keeps a flag that
 * lets the staged picture show only while its source matches that choice.
 */
#include "app/loop/show_video.hpp"

namespace lumetta::app {

std::optional<playback::FeedConfig> plannedVideoFeed(
    const std::optional<playback::SessionSnapshot>& session) {
  if (!session) return std::nullopt;
  const playback::SessionPlan& plan = session->Plan;
  switch (plan.Topology) {
    case playback::TopologyIndependent:
      if (plan.Video.Active) return plan.Video;
      return std::nullopt;
    case playback::TopologySynchronized:
      // An active video feed with an inactive audio feed yields none here.
      if (plan.Sync.Video.Active && plan.Sync.Audio.Active) return plan.Sync.Video;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

void ShowVideoState::Update(const std::optional<playback::FeedConfig>& frameSource,
                            const std::optional<playback::FeedConfig>& planned) {
  if (frameSource) {
    // Stored even when the frame is not the planned feed's, so later turns compare against the
    // picture actually staged.
    lastSource = *frameSource;
    show = planned && playback::sameFeedSource(*planned, *frameSource);
    return;
  }
  // A cleared flag stays cleared here: if the plan goes from A to B and back to A, A's old picture
  // remains hidden.
  show = show && planned && playback::sameFeedSource(*planned, lastSource);
}

}  // namespace lumetta::app

namespace lumetta::app {

std::optional<playback::FeedConfig> plannedTileFeed(const std::optional<playback::SessionSnapshot>& session,
                                                    std::size_t index) {
  if (!session || session->Plan.Topology == playback::TopologyIdle) return std::nullopt;
  const std::vector<playback::FeedConfig>& tiles = session->Plan.Tiles;
  // The bounds test runs first: with two tiles, index 2 returns before tiles is read.
  if (index >= tiles.size() || !tiles[index].Active) return std::nullopt;
  return tiles[index];
}

}  // namespace lumetta::app
