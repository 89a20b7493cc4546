#pragma once
// In a grid without -a, the sound heard is the heard tile's: the audio flow sharing its group hint,
// followed as the choice changes and as flows come and go (AudioPairings: a picture that restarts
// keeps its sound; the sound stops when its own audio flow goes). With --sync, tile 1 and its sound are the
// synchronized group; another tile's sound plays on its own, and choosing tile 1 again asks for the
// group again. Main thread only; commands go out only when what should be heard changes.
#include <cstddef>
#include <optional>
#include <utility>

#include "app/core/audio_pairings.hpp"
#include "app/overlay/command_sender.hpp"
#include "playback/config.hpp"

namespace lumetta::app {

class HeardAudioFollower {
 public:
  // playing: the session's sound when following begins (a playlist entry or Apply may already
  // carry the heard tile's sound, which is then not sent again).
  explicit HeardAudioFollower(bool syncRequested, playback::FeedConfig playing = {})
      : sync_(syncRequested), playing_(std::move(playing)) {}

  // The heard tile's sound as last sent or found playing; none before the first Follow or when the
  // heard tile has none.
  const std::optional<playback::FeedConfig>& Heard() const { return audio_; }

  // Each overlay frame, after the pairings followed the listing: the tile chosen to be heard (from
  // 0) and its video feed.
  void Follow(std::size_t heardTile, const playback::FeedConfig& heardVideo, const AudioPairings& pairings,
              SessionCommandSender& sender);

 private:
  bool sync_;
  std::optional<std::size_t> tile_;  // what was last followed
  std::optional<playback::FeedConfig> audio_;
  playback::FeedConfig playing_;
};

}  // namespace lumetta::app
