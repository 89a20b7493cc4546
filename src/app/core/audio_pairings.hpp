#pragma once
// The audio flow each tile's picture is paired with, kept from listing to listing so that a picture
// whose flow is briefly unlisted (its writer restarting) keeps its sound and its bars. The heard
// tile's sound and every tile's meter follow the same pairings. Main thread only.
#include <map>
#include <optional>
#include <span>
#include <string>

#include "app/core/flow_list_refresher.hpp"
#include "app/core/tile_flows.hpp"
#include "playback/config.hpp"

namespace lumetta::app {

class AudioPairings {
 public:
  // Each overlay frame, with the video feed of every tile now: follows each one's pairing (see
  // followAudioPairing). A flow no tile shows any more forgets its pairing, so a removed tile's goes
  // with it; a tile moved in the grid keeps its own.
  void Follow(std::span<const playback::FeedConfig> tileVideos, const FlowListSnapshot& flows);

  // The audio flow paired with a tile's video now; none when it has none or no tile shows it.
  std::optional<playback::FeedConfig> Audio(const playback::FeedConfig& video) const;

 private:
  std::map<std::string, AudioPairing> byVideo_;  // by domain and UUID
};

}  // namespace lumetta::app
