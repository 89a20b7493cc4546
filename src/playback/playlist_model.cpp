#include "playback/playlist_model.hpp"

namespace lumetta::playback {

const base::Error ErrPlaylistFeedUUIDRequired =
    base::NewError("playlist feed UUID is required when its domain is configured");
const base::Error ErrPlaylistEntryWithoutFeed =
    base::NewError("playlist entry must contain at least one feed");
const base::Error ErrPlaylistSyncNeedsBothFeeds =
    base::NewError("synchronized playlist entry requires both video and audio feeds");
const base::Error ErrPlaylistNegativeDuration = base::NewError("playlist entry duration cannot be negative");
const base::Error ErrInvalidPlaylistFailurePolicy = base::NewError("invalid playlist failure policy");

base::Error PlaylistFeed::Validate() const {
  if (Domain.empty() && UUID.empty()) return {};
  if (Domain.empty()) return ErrFeedDomainRequired;
  if (UUID.empty()) return ErrPlaylistFeedUUIDRequired;
  return {};
}

base::Error PlaylistEntry::Validate() const {
  if (base::Error err = Video.Validate()) return base::Wrap(err, "video");
  if (base::Error err = Audio.Validate()) return base::Wrap(err, "audio");
  if (base::Error err = Data.Validate()) return base::Wrap(err, "data");
  if (!Video.IsConfigured() && !Audio.IsConfigured()) return ErrPlaylistEntryWithoutFeed;
  if (SyncRequested && (!Video.IsConfigured() || !Audio.IsConfigured())) return ErrPlaylistSyncNeedsBothFeeds;
  if (Duration < base::Duration::zero()) return ErrPlaylistNegativeDuration;
  return {};
}

playback::SessionConfig PlaylistEntry::SessionConfig(const RetryPolicy& retry) const {
  playback::SessionConfig s;
  s.Video = FeedConfig{Video.Domain, Video.UUID, Video.IsConfigured()};
  s.Audio = FeedConfig{Audio.Domain, Audio.UUID, Audio.IsConfigured()};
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
