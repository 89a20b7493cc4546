/*
 * Compares each frame with the one before it and either counts the gap or starts afresh.
 */
#include "app/loop/drop_tracker.hpp"

namespace lumetta::app {

std::uint64_t DropTracker::Observe(std::uint64_t frameGeneration, const playback::FeedConfig& source,
                                   std::uint64_t index) {
  if (valid && generation == frameGeneration && sourceDomain == source.Domain && sourceUUID == source.UUID &&
      index > lastIndex) {
    // After index 10, index 13 gives 2 missed; the index > lastIndex test keeps this unsigned
    // subtraction from wrapping.
    const std::uint64_t dropped = index - lastIndex - 1;
    lastIndex = index;
    return dropped;
  }
  generation = frameGeneration;
  sourceDomain = source.Domain;
  sourceUUID = source.UUID;
  lastIndex = index;
  valid = true;
  return 0;
}

}  // namespace lumetta::app
