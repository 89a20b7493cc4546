#include "app/core/tile_meter_feed.hpp"

#include "app/core/data_feed.hpp"

namespace lumetta::app {

playback::FeedConfig tileMeterFeed(const playback::FeedConfig& tileVideo, const AudioPairings& pairings) {
  if (!tileVideo.Active || tileVideo.UUID.empty()) return {};
  std::optional<playback::FeedConfig> audio = pairings.Audio(tileVideo);
  if (!audio) return {};
  audio->Active = true;
  return *audio;
}

std::optional<playback::FeedConfig> nextTileMeterFeed(const playback::FeedConfig& told,
                                                      const playback::FeedConfig& tileVideo,
                                                      const AudioPairings& pairings) {
  // The same change rule as a tile's data slot: a new flow, a stop, or nothing.
  return nextTileDataFeed(told, tileMeterFeed(tileVideo, pairings));
}

}  // namespace lumetta::app
