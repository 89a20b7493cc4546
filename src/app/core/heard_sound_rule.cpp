#include "app/core/heard_sound_rule.hpp"

#include "playback/playlist_event_coordinator.hpp"

namespace lumetta::app {

HeardSoundRule heardSoundRule(bool audioGiven, bool syncGiven,
                              const std::optional<playback::PlaylistSnapshot>& playlist,
                              const playback::SessionConfig& desired,
                              const playback::FeedConfig& audioWhenSet,
                              const std::optional<playback::FeedConfig>& lastHeard) {
  if (!playlist || !playlist->State.HasSelection) {
    if (audioGiven) return {};
    return {true, syncGiven};
  }
  const playback::PlaylistEntry& entry = playlist->Entry;
  if (entry.Audio.IsConfigured() && PlaylistEntryMatchesSession(entry, desired)) return {};
  const bool keptHeard = lastHeard && playback::sameFeedSource(audioWhenSet, *lastHeard);
  if (audioWhenSet.IsConfigured() && !keptHeard) return {};
  // Never synchronized: an entry can be only with an audio flow of its own, which it then plays.
  return {true, false};
}

}  // namespace lumetta::app
