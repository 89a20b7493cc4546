/*
 * Checks playlists before they are played and translates an entry into the session that plays it.
 * Playlist validation works down through entries to their feeds, stops at the first failure and
 * adds where it occurred. An entry with tiles is also converted to a session during its own
 * validation, so the session's limits hold for it as well.
 */
#include "playback/playlist_model.hpp"

namespace lumetta::playback {

const base::Error ErrPlaylistFeedUUIDRequired =
    base::NewError("playlist feed UUID is required when its domain is configured");
const base::Error ErrPlaylistVideoAndTiles = base::NewError("playlist entry gives both video and tiles");
const base::Error ErrPlaylistEntryWithoutFeed =
    base::NewError("playlist entry must contain at least one feed");
const base::Error ErrPlaylistSyncNeedsBothFeeds =
    base::NewError("synchronized playlist entry requires both video and audio feeds");
const base::Error ErrPlaylistNegativeDuration = base::NewError("playlist entry duration cannot be negative");
const base::Error ErrInvalidPlaylistFailurePolicy = base::NewError("invalid playlist failure policy");

base::Error PlaylistFeed::Validate() const {
  // An absent feed is valid here; callers that need one must also ask IsConfigured.
  if (Domain.empty() && UUID.empty()) return {};
  if (Domain.empty()) return ErrFeedDomainRequired;
  if (UUID.empty()) return ErrPlaylistFeedUUIDRequired;
  return {};
}

base::Error PlaylistEntry::Validate() const {
  if (base::Error err = Video.Validate()) return base::Wrap(err, "video");
  if (base::Error err = Audio.Validate()) return base::Wrap(err, "audio");
  if (base::Error err = Data.Validate()) return base::Wrap(err, "data");
  if (!Tiles.empty()) {
    if (Video.IsConfigured() || !Video.Domain.empty()) return ErrPlaylistVideoAndTiles;
    for (std::size_t i = 0; i < Tiles.size(); ++i) {
      const PlaylistFeed& t = Tiles[i].Feed;
      if (base::Error err = t.Validate()) return base::Wrapf(err, "tiles[{}]", i);
      // A wholly empty tile passes Validate, so it has to be refused separately.
      if (!t.IsConfigured()) return base::Wrapf(ErrPlaylistFeedUUIDRequired, "tiles[{}]", i);
    }
    // The session's own rules: at most 16, no flow twice.
    const RetryPolicy anyRetry{0, std::chrono::seconds(1), std::chrono::seconds(1)};
    // An entry carries no retry policy, so a fixed one fills that field for the check.
    if (base::Error err = SessionConfig(anyRetry).Validate()) return err;
  }
  // Tiles count as video, so two tiles with no audio pass the feed check but are refused once
  // SyncRequested is set.
  const bool video = Video.IsConfigured() || !Tiles.empty();
  if (!video && !Audio.IsConfigured()) return ErrPlaylistEntryWithoutFeed;
  if (SyncRequested && (!video || !Audio.IsConfigured())) return ErrPlaylistSyncNeedsBothFeeds;
  if (Duration < base::Duration::zero()) return ErrPlaylistNegativeDuration;
  return {};
}

playback::SessionConfig PlaylistEntry::SessionConfig(const RetryPolicy& retry) const {
  // Qualified because the plain name means this method inside its own body.
  playback::SessionConfig s;
  s.Video = FeedConfig{Video.Domain, Video.UUID, Video.IsConfigured()};
  s.Audio = FeedConfig{Audio.Domain, Audio.UUID, Audio.IsConfigured()};
  for (std::size_t i = 0; i < Tiles.size(); ++i) {
    const FeedConfig tile{Tiles[i].Feed.Domain, Tiles[i].Feed.UUID, Tiles[i].Feed.IsConfigured()};
    // With three tiles, Video takes tile 0, s.Tiles holds tiles 1 and 2, and TileLabels has all
    // three, so the label of s.Tiles[i] is TileLabels[i + 1].
    if (i == 0) {
      s.Video = tile;
    } else {
      s.Tiles.push_back(tile);
    }
    s.TileLabels.push_back(Tiles[i].Label);
  }
  s.SyncRequested = SyncRequested;
  s.Retry = retry;
  return s;
}

std::string ToString(PlaylistFailurePolicy policy) {
  switch (policy) {
    case PlaylistFailureWait:
      return "wait";
    case PlaylistFailureNext:
      return "next";
  }
  return fmt::format("PlaylistFailurePolicy({})", static_cast<unsigned>(policy));
}

base::Error Validate(PlaylistFailurePolicy policy) {
  if (policy == PlaylistFailureWait || policy == PlaylistFailureNext) return {};
  return ErrInvalidPlaylistFailurePolicy;
}

base::Error Playlist::Validate() const {
  // Without the qualifier the name would find this member function, which takes no argument.
  if (base::Error err = playback::Validate(OnFailure)) return err;
  if (Retry) {
    if (base::Error err = Retry->Validate()) return base::Wrap(err, "playlist retry");
  }
  for (std::size_t i = 0; i < Entries.size(); ++i) {
    if (base::Error err = Entries[i].Validate()) return base::Wrapf(err, "playlist entry {}", i);
  }
  return {};
}

}  // namespace lumetta::playback
