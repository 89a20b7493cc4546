#include "app/overlay/heard_audio.hpp"

namespace lumetta::app {

namespace {

playback::SessionCommand command(playback::SessionCommandKind kind, playback::FeedConfig feed = {}) {
  playback::SessionCommand c;
  c.Kind = kind;
  c.Config = std::move(feed);
  return c;
}

}  // namespace

void HeardAudioFollower::Follow(std::size_t heardTile, const playback::FeedConfig& heardVideo,
                                const AudioPairings& pairings, SessionCommandSender& sender) {
  const std::optional<playback::FeedConfig> want = pairings.Audio(heardVideo);
  if (tile_ == heardTile && audio_ == want) return;
  // A session set with the heard tile's sound in it (a playlist entry, Apply) keeps it as it is,
  // playing or stopped by the user; a sound it has while the listing is not in yet is left alone.
  const bool alreadyPlaying =
      !tile_ && want && playing_.IsConfigured() && playback::sameFeedSource(*want, playing_);
  const bool leavesFirst = sync_ && heardTile != 0 && tile_.value_or(0) == 0;
  const bool backToFirst = sync_ && heardTile == 0 && tile_ && *tile_ != 0;
  // Another tile's sound is never synchronized with tile 1's picture.
  if (leavesFirst) sender.Send(command(playback::SessionCommandUnsync));
  if (alreadyPlaying) {
    // nothing to send
  } else if (want) {
    sender.Send(command(playback::SessionCommandSetAudio, *want));
  } else if (audio_) {
    sender.Send(command(playback::SessionCommandStopAudio));  // the new choice has no sound
  }
  if (backToFirst) sender.Send(command(playback::SessionCommandSync));
  tile_ = heardTile;
  audio_ = want;
}

}  // namespace lumetta::app
