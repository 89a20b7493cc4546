#pragma once
// Who decides what a grid plays: a fixed audio flow (-a, a playlist entry's "audio"), or the heard
// tile's group audio. With a playlist the entry the session plays decides; before an entry is
// chosen, the command line does.
#include <optional>

#include "playback/config.hpp"
#include "playback/playlist_snapshot.hpp"

namespace lumetta::app {

struct HeardSoundRule {
  bool FollowHeardTile = false;  // play the heard tile's group audio
  bool Sync = false;             // tile 1 and its sound as the synchronized group while tile 1 is heard

  bool operator==(const HeardSoundRule&) const = default;
};

// audioGiven and syncGiven: -a and --sync on the command line. playlist: the playlist's snapshot
// when one is loaded. desired: the session now; audioWhenSet: its sound as it was set, before the
// heard tile's was followed; lastHeard: the heard tile's sound as last followed, if any.
// With a playlist entry chosen, a session set with a sound of its own is not followed: the entry's
// "audio", the settings panel's Audio fields, or the next entry's, sent before the playlist shows it
// selected. A session set with no sound (an entry without "audio"), or with the sound that was
// being followed (Apply keeps it), follows the heard tile; its commands are stamped with it, so a
// session being replaced takes none of them.
HeardSoundRule heardSoundRule(bool audioGiven, bool syncGiven,
                              const std::optional<playback::PlaylistSnapshot>& playlist,
                              const playback::SessionConfig& desired,
                              const playback::FeedConfig& audioWhenSet,
                              const std::optional<playback::FeedConfig>& lastHeard);

}  // namespace lumetta::app
