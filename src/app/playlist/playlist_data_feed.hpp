#pragma once
// The playlist's part in the data feed: each entry that names a "data" flow has it followed while
// it plays; an entry without one stops a data feed an earlier entry started (a time code of the
// previous source over this one would mislead), and leaves one from the command line alone.
#include <cstdint>
#include <optional>

#include "playback/config.hpp"
#include "playback/playlist_snapshot.hpp"

namespace lumetta::app {

class PlaylistDataFollower {
 public:
  // The feed to hand to the data worker for a published snapshot, or nothing when nothing changes.
  std::optional<playback::FeedConfig> Next(const playback::PlaylistSnapshot& snapshot);

 private:
  std::uint64_t revision_ = 0;                // the last selection looked at
  std::optional<playback::FeedConfig> mine_;  // what an entry started, until it is stopped
};

}  // namespace lumetta::app
