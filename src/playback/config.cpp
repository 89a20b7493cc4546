/*
 * Validates feeds, synchronized pairs, retry bounds and whole sessions, and works out the back-off
 * between attempts. Checks stop at the first failure, and the pair and session checks wrap an
 * error from a part with that part's name. canRetry and retryDelay do not validate their policy
 * first.
 */
#include "playback/config.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace lumetta::playback {

const base::Error ErrFeedActiveWithoutUUID = base::NewError("feed cannot be active without a UUID");
const base::Error ErrFeedDomainRequired =
    base::NewError("feed domain is required when its UUID is configured");
const base::Error ErrSyncActiveMismatch =
    base::NewError("synchronized video and audio must have matching active states");
const base::Error ErrNegativeMaxAttempts = base::NewError("max attempts cannot be negative");
const base::Error ErrNonPositiveRetryDelay = base::NewError("retry delay must be positive");
const base::Error ErrTooManyTiles = base::NewError("at most 16 video tiles");
const base::Error ErrTileRepeated = base::NewError("the same flow as another tile");
const base::Error ErrMaxDelayBelowInitial =
    base::NewError("maximum retry delay cannot be less than initial retry delay");

base::Error FeedConfig::Validate() const {
  if (Active && UUID.empty()) return ErrFeedActiveWithoutUUID;
  // Applies to inactive feeds too. A feed with neither UUID nor Active passes, whatever its
  // domain.
  if (!UUID.empty() && Domain.empty()) return ErrFeedDomainRequired;
  return {};
}

bool sameFeedSource(const FeedConfig& a, const FeedConfig& b) {
  return a.Domain == b.Domain && a.UUID == b.UUID;
}

FeedConfig stoppedFeed(FeedConfig feed) {
  feed.Active = false;
  return feed;
}

base::Error SyncPairConfig::Validate() const {
  if (base::Error err = Video.Validate()) return base::Wrap(err, "video");
  if (base::Error err = Audio.Validate()) return base::Wrap(err, "audio");
  if (Video.Active != Audio.Active) return ErrSyncActiveMismatch;
  return {};
}

bool sameSyncSource(const SyncPairConfig& a, const SyncPairConfig& b) {
  return sameFeedSource(a.Video, b.Video) && sameFeedSource(a.Audio, b.Audio);
}

base::Error RetryPolicy::Validate() const {
  if (MaxAttempts < 0) return ErrNegativeMaxAttempts;
  if (InitialDelay <= Duration::zero() || MaxDelay <= Duration::zero()) return ErrNonPositiveRetryDelay;
  if (MaxDelay < InitialDelay) return ErrMaxDelayBelowInitial;
  return {};
}

bool RetryPolicy::canRetry(std::int64_t failedAttempts) const {
  // With MaxAttempts at 3, another attempt may follow the first and second failure but not the
  // third.
  return MaxAttempts == 0 || failedAttempts < MaxAttempts;
}

Duration RetryPolicy::retryDelay(std::int64_t failedAttempts) const {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t max = MaxDelay.count();
  const std::int64_t half = max / 2;  // toward zero
  std::int64_t delay = InitialDelay.count();
  std::int64_t n = failedAttempts;
  // With 1 s initial and 10 s maximum, counts 1 to 5 give 1, 2, 4, 8 and 10 s: at 8 s the delay is
  // past half and jumps to the maximum. Testing against half before doubling also keeps a positive
  // delay from overflowing.
  while (n > 1) {
    if (delay >= half) return MaxDelay;
    // Below half of the maximum. A positive delay reaches half within 63 doublings; zero and the
    // saturated minimum are fixed points (only invalid policies get here), so the loop is short
    // even for a count near 2^63.
    if (delay == 0 || delay == kMin) break;
    delay = delay < kMin / 2 ? kMin : delay * 2;
    --n;
  }
  // For a count of 1 or less the loop does not run, so an initial delay above the maximum is cut
  // here.
  if (delay > max) delay = max;
  return Duration(delay);
}

base::Error SessionConfig::Validate() const {
  if (base::Error err = Video.Validate()) return base::Wrap(err, "video");
  if (base::Error err = Audio.Validate()) return base::Wrap(err, "audio");
  // The extra one is Video, which counts even when it is not configured: 15 further tiles pass and
  // 16 fail.
  if (Tiles.size() + 1 > kMaxVideoTiles) return ErrTooManyTiles;
  for (std::size_t i = 0; i < Tiles.size(); ++i) {
    // Video is tile 1, so index 0 here is reported as tile 2.
    const std::string tile = fmt::format("tile {}", i + 2);
    if (base::Error err = Tiles[i].Validate()) return base::Wrap(err, tile);
    // Without this skip, two blank tiles would have equal sources and be reported as repeated.
    if (!Tiles[i].IsConfigured()) continue;
    // One flow twice would only show the same picture twice and halve what each reader gets.
    const bool repeated = sameFeedSource(Tiles[i], Video) ||
                          std::any_of(Tiles.begin(), Tiles.begin() + static_cast<std::ptrdiff_t>(i),
                                      [&](const FeedConfig& t) { return sameFeedSource(t, Tiles[i]); });
    // Only Video and earlier tiles are compared, so the later of two equals is named: if indexes 0
    // and 2 match, the error says tile 4.
    if (repeated) return base::Wrap(ErrTileRepeated, tile);
  }
  if (base::Error err = Retry.Validate()) return base::Wrap(err, "retry");
  return {};
}

}  // namespace lumetta::playback
