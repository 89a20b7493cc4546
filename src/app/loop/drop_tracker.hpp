#pragma once
// Counts frames missed within one stream of video frames, told apart by the session runtime's
// generation and the source feed. Main thread only.
#include <cstdint>
#include <string>

#include "playback/config.hpp"

namespace lumetta::app {

struct DropTracker {
  std::uint64_t generation = 0;
  std::string sourceDomain;
  std::string sourceUUID;
  std::uint64_t lastIndex = 0;
  bool valid = false;

  // The frames missed before this one. A frame continues the tracked stream when the generation
  // and source match and its index is greater than the last; then the gap is counted. Anything
  // else (first frame, index going back or repeating, new generation, other source) restarts the
  // tracker on this frame and counts nothing.
  std::uint64_t Observe(std::uint64_t frameGeneration, const playback::FeedConfig& source,
                        std::uint64_t index);
};

}  // namespace lumetta::app
