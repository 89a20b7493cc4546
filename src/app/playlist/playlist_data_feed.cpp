/*
 * Turns playlist snapshots into start and stop orders for the data feed, skipping a snapshot whose
 * revision is the one handled last.
 */
#include "app/playlist/playlist_data_feed.hpp"

namespace lumetta::app {

std::optional<playback::FeedConfig> PlaylistDataFollower::Next(const playback::PlaylistSnapshot& snapshot) {
  if (snapshot.Revision == revision_) return std::nullopt;  // timing and failure updates
  revision_ = snapshot.Revision;
  const playback::PlaylistFeed& data = snapshot.Entry.Data;
  if (data.IsConfigured()) {
    mine_ = playback::FeedConfig{data.Domain, data.UUID, true};
    return mine_;
  }
  if (!mine_) return std::nullopt;
  // The stop order repeats the started feed's Domain and UUID; clearing mine_ afterwards keeps it
  // from going out twice.
  playback::FeedConfig stop = *mine_;
  stop.Active = false;
  mine_.reset();
  return stop;
}

}  // namespace lumetta::app
