#pragma once
// Which audio flow a grid tile's bars meter: the one paired with its video (AudioPairings), followed
// as the listing changes. Pure, so the follow and unfollow decisions are tested without any flow.
#include <optional>

#include "app/core/audio_pairings.hpp"
#include "playback/config.hpp"

namespace lumetta::app {

// The audio feed a tile's meter should follow now: its paired audio flow (active), or an inactive
// feed when the tile has no flow, is stopped, or has no pairing.
playback::FeedConfig tileMeterFeed(const playback::FeedConfig& tileVideo, const AudioPairings& pairings);

// What a meter slot last told `told` is to be told for the tile now: the new audio flow, an
// inactive copy of the old one to stop metering, or nothing when it already follows the right one.
std::optional<playback::FeedConfig> nextTileMeterFeed(const playback::FeedConfig& told,
                                                      const playback::FeedConfig& tileVideo,
                                                      const AudioPairings& pairings);

}  // namespace lumetta::app
