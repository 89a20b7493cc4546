#pragma once
// The values a worker's cancellation token may carry: the generation of the session runtime that
// started it, and the video or audio feed whose frames its sink calls carry.
#include <cstdint>

#include "base/token.hpp"
#include "playback/config.hpp"

namespace lumetta::playback {

base::Token withGeneration(const base::Token& parent, std::uint64_t generation);
// 0 when the token carries no generation.
std::uint64_t generationFromContext(const base::Token& token);

// The sink calls of every frame look the feed up, so it is handed out in place, not copied: the
// reference stays valid while `token` (or another token derived from the one that carries the feed)
// lives. Copy it to keep it longer.
base::Token withVideoSource(const base::Token& parent, FeedConfig source);
// An empty configuration when the token carries no video source.
const FeedConfig& videoSourceFromContext(const base::Token& token);

base::Token withAudioSource(const base::Token& parent, FeedConfig source);
// An empty configuration when the token carries no audio source.
const FeedConfig& audioSourceFromContext(const base::Token& token);

}  // namespace lumetta::playback
