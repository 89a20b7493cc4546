#pragma once
// The configuration model shared by playback control, the application shell and the MXL input:
// feeds, synchronized pairs, retry bounds and the desired session. Plain values; copying one copies
// every field, and none owns a thread or a lock.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/duration.hpp"
#include "base/error.hpp"

namespace lumetta::playback {

using base::Duration;

// Validation failures, compared by identity.
extern const base::Error ErrFeedActiveWithoutUUID;  // "feed cannot be active without a UUID"
extern const base::Error ErrFeedDomainRequired;     // "feed domain is required when its UUID is configured"
extern const base::Error
    ErrSyncActiveMismatch;  // "synchronized video and audio must have matching active states"
extern const base::Error ErrNegativeMaxAttempts;    // "max attempts cannot be negative"
extern const base::Error ErrNonPositiveRetryDelay;  // "retry delay must be positive"
extern const base::Error ErrTooManyTiles;           // "at most 16 video tiles"
extern const base::Error ErrTileRepeated;           // "the same flow as another tile"
extern const base::Error
    ErrMaxDelayBelowInitial;  // "maximum retry delay cannot be less than initial retry delay"

// One media flow that a worker may read.
struct FeedConfig {
  std::string Domain;   // MXL domain directory, e.g. /dev/shm/mxl
  std::string UUID;     // flow id within the domain; empty: no flow configured
  bool Active = false;  // the user wants this feed to play

  // A domain alone does not make a feed configured.
  bool IsConfigured() const { return !UUID.empty(); }
  base::Error Validate() const;

  // Whole-configuration equality (all three fields): decides whether a running slot must be told.
  bool operator==(const FeedConfig&) const = default;
};

// Same Domain and UUID, byte for byte; Active is not compared.
bool sameFeedSource(const FeedConfig& a, const FeedConfig& b);
// The same configuration with Active false.
FeedConfig stoppedFeed(FeedConfig feed);

// The two feeds of one synchronized group.
struct SyncPairConfig {
  FeedConfig Video;
  FeedConfig Audio;

  bool Active() const { return Video.Active && Audio.Active; }
  base::Error Validate() const;

  bool operator==(const SyncPairConfig&) const = default;
};

bool sameSyncSource(const SyncPairConfig& a, const SyncPairConfig& b);

// Bounds for a feed worker's retry loop.
struct RetryPolicy {
  std::int64_t MaxAttempts = 0;  // consecutive failed attempts before giving up; 0: no limit
  Duration InitialDelay{0};      // wait after the first failure
  Duration MaxDelay{0};          // cap of the wait

  base::Error Validate() const;
  // Whether another attempt may follow the given count of consecutive failures.
  bool canRetry(std::int64_t failedAttempts) const;
  // Exponential back-off for the given count (from 1): doubles from InitialDelay and jumps to
  // MaxDelay once the delay reaches half of it. Defined, and cheap, for every 64-bit input.
  Duration retryDelay(std::int64_t failedAttempts) const;

  bool operator==(const RetryPolicy&) const = default;
};

// The grid holds Video and then each of Tiles: at most this many in all.
inline constexpr std::size_t kMaxVideoTiles = 16;

// What the user (or a playlist entry) wants to play.
struct SessionConfig {
  FeedConfig Video;  // the first tile, and the one a synchronized group may take
  FeedConfig Audio;
  bool SyncRequested = false;
  // Carried and validated with the session; running workers keep the policy they were built with.
  RetryPolicy Retry;
  // The further tiles of a grid, in order (tile 2 on); each plays on a video slot of its own.
  std::vector<FeedConfig> Tiles;
  // Names a playlist gives the tiles, tile 1 first; an empty or missing one: the flow's own label.
  // Shown only, never validated.
  std::vector<std::string> TileLabels;

  base::Error Validate() const;

  bool operator==(const SessionConfig&) const = default;
};

}  // namespace lumetta::playback
