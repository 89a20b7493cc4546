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
// heard tile's was followed. While the session is not the selected entry's (the playlist is moving
// on, or the settings panel applied feeds of its own) nothing is followed, so no command is worked
// out from a session that is about to be replaced. An entry without audio sets a session without
// one: a session set with a sound is another's, even where the entry would match it (the next entry
// with the same tiles and a sound of its own, sent before the playlist shows it selected).
HeardSoundRule heardSoundRule(bool audioGiven, bool syncGiven,
                              const std::optional<playback::PlaylistSnapshot>& playlist,
                              const playback::SessionConfig& desired,
                              const playback::FeedConfig& audioWhenSet);

}  // namespace lumetta::app
