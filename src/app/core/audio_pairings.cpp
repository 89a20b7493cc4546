/*
 * Maps each tile's video feed to its audio by rebuilding the whole map on each Follow and seeding
 * every pairing with its previous one.
 */
#include "app/core/audio_pairings.hpp"

namespace lumetta::app {

namespace {

// The line break keeps domain and id apart: "a" with "bc" and "ab" with "c" give different keys.
std::string key(const playback::FeedConfig& video) {
  return video.Domain + '\n' + video.UUID;
}

}  // namespace

void AudioPairings::Follow(std::span<const playback::FeedConfig> tileVideos, const FlowListSnapshot& flows) {
  std::map<std::string, AudioPairing> next;
  for (const playback::FeedConfig& video : tileVideos) {
    const std::string k = key(video);
    // Tiles showing the same flow share one entry.
    if (video.UUID.empty() || next.contains(k)) continue;
    std::optional<AudioPairing> last;
    if (auto it = byVideo_.find(k); it != byVideo_.end()) last = it->second;
    if (std::optional<AudioPairing> p = followAudioPairing(video, flows, last))
      next.emplace(k, std::move(*p));
  }
  byVideo_ = std::move(next);
}

std::optional<playback::FeedConfig> AudioPairings::Audio(const playback::FeedConfig& video) const {
  auto it = byVideo_.find(key(video));
  if (it == byVideo_.end()) return std::nullopt;
  return it->second.audio;
}

}  // namespace lumetta::app
