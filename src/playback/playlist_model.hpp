#pragma once
// The in-memory playlist: entries with their feeds and play times, the loop flag, what a failed
// entry leads to, and the retry policy a playlist file may state. Plain values with validation.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/duration.hpp"
#include "base/error.hpp"
#include "playback/config.hpp"

namespace lumetta::playback {

// Validation failures, compared by identity. (An entry's feed with a UUID but no domain fails with
// ErrFeedDomainRequired, as a FeedConfig does.)
extern const base::Error
    ErrPlaylistFeedUUIDRequired;  // "playlist feed UUID is required when its domain is configured"
extern const base::Error ErrPlaylistEntryWithoutFeed;  // "playlist entry must contain at least one feed"
extern const base::Error
    ErrPlaylistSyncNeedsBothFeeds;  // "synchronized playlist entry requires both video and audio feeds"
extern const base::Error ErrPlaylistVideoAndTiles;         // "playlist entry gives both video and tiles"
extern const base::Error ErrPlaylistNegativeDuration;      // "playlist entry duration cannot be negative"
extern const base::Error ErrInvalidPlaylistFailurePolicy;  // "invalid playlist failure policy"

// One feed of an entry. Unlike a FeedConfig it may not name a domain alone.
struct PlaylistFeed {
  std::string Domain;
  std::string UUID;

  bool IsConfigured() const { return !UUID.empty(); }
  base::Error Validate() const;

  bool operator==(const PlaylistFeed&) const = default;
};

// One tile of an entry's grid; its label, when given, names it instead of its flow's label.
struct PlaylistTile {
  PlaylistFeed Feed;
  std::string Label;

  bool operator==(const PlaylistTile&) const = default;
};

struct PlaylistEntry {
  std::string Name;  // label shown to the user; may be empty
  PlaylistFeed Video;
  PlaylistFeed Audio;
  bool SyncRequested = false;
  base::Duration Duration{0};  // play time once playing; 0: stays until the user moves on
  PlaylistFeed Data;           // an ancillary data flow to follow while the entry plays; beside the session
  // A grid instead of Video: the first tile is the session's video feed, the rest its further tiles.
  std::vector<PlaylistTile> Tiles;

  base::Error Validate() const;
  // The desired session that plays this entry: each configured feed and tile active, with the given
  // retry.
  playback::SessionConfig SessionConfig(const RetryPolicy& retry) const;

  bool operator==(const PlaylistEntry&) const = default;
};

// What a failed entry leads to.
enum PlaylistFailurePolicy : std::uint8_t {
  PlaylistFailureWait = 0,  // stay on the failed entry
  PlaylistFailureNext = 1,  // move to the next entry
};

// "wait", "next", or "PlaylistFailurePolicy(7)" for other values.
std::string ToString(PlaylistFailurePolicy policy);
// ErrInvalidPlaylistFailurePolicy for any value but the two above.
base::Error Validate(PlaylistFailurePolicy policy);

struct Playlist {
  std::vector<PlaylistEntry> Entries;  // in play order; may be empty
  bool Loop = false;                   // after the last entry comes the first, before the first the last
  PlaylistFailurePolicy OnFailure = PlaylistFailureWait;
  // The policy stated by the playlist file, when it has one; the controller uses the policy it is
  // given at construction.
  std::optional<RetryPolicy> Retry;

  // The failure policy, the retry policy, then each entry in order ("playlist entry 2: ...").
  base::Error Validate() const;

  bool operator==(const Playlist&) const = default;
};

}  // namespace lumetta::playback

template <>
struct fmt::formatter<lumetta::playback::PlaylistFailurePolicy> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(lumetta::playback::PlaylistFailurePolicy v, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(lumetta::playback::ToString(v), ctx);
  }
};
