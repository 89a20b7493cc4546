#include "playback/context_values.hpp"

namespace lumetta::playback {

namespace {
// Private keys: only their (distinct) addresses matter, so no other code can read or shadow them.
char generationContextKey;
char videoSourceContextKey;
char audioSourceContextKey;
}  // namespace

base::Token withGeneration(const base::Token& parent, std::uint64_t generation) {
  return base::WithValue(parent, &generationContextKey, generation);
}

std::uint64_t generationFromContext(const base::Token& token) {
  return token.Value<std::uint64_t>(&generationContextKey).value_or(0);
}

base::Token withVideoSource(const base::Token& parent, FeedConfig source) {
  return base::WithValue(parent, &videoSourceContextKey, std::move(source));
}

FeedConfig videoSourceFromContext(const base::Token& token) {
  return token.Value<FeedConfig>(&videoSourceContextKey).value_or(FeedConfig{});
}

base::Token withAudioSource(const base::Token& parent, FeedConfig source) {
  return base::WithValue(parent, &audioSourceContextKey, std::move(source));
}

FeedConfig audioSourceFromContext(const base::Token& token) {
  return token.Value<FeedConfig>(&audioSourceContextKey).value_or(FeedConfig{});
}

}  // namespace lumetta::playback
