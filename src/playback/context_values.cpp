#include "playback/context_values.hpp"

#include <memory>
#include <optional>
#include <utility>

namespace lumetta::playback {

namespace {
// Private keys: only their (distinct) addresses matter, so no other code can read or shadow them.
char generationContextKey;
char videoSourceContextKey;
char audioSourceContextKey;

// A feed is carried behind a shared pointer: a lookup copies the pointer, never the feed's texts,
// and the feed lives as long as the token node that holds it.
using carriedFeed = std::shared_ptr<const FeedConfig>;

base::Token withFeed(const base::Token& parent, const char* key, FeedConfig source) {
  return base::WithValue(parent, key, carriedFeed(std::make_shared<const FeedConfig>(std::move(source))));
}

const FeedConfig& feedFrom(const base::Token& token, const char* key) {
  static const FeedConfig none;
  const std::optional<carriedFeed> feed = token.Value<carriedFeed>(key);
  return feed && *feed ? **feed : none;
}
}  // namespace

base::Token withGeneration(const base::Token& parent, std::uint64_t generation) {
  return base::WithValue(parent, &generationContextKey, generation);
}

std::uint64_t generationFromContext(const base::Token& token) {
  return token.Value<std::uint64_t>(&generationContextKey).value_or(0);
}

base::Token withVideoSource(const base::Token& parent, FeedConfig source) {
  return withFeed(parent, &videoSourceContextKey, std::move(source));
}

const FeedConfig& videoSourceFromContext(const base::Token& token) {
  return feedFrom(token, &videoSourceContextKey);
}

base::Token withAudioSource(const base::Token& parent, FeedConfig source) {
  return withFeed(parent, &audioSourceContextKey, std::move(source));
}

const FeedConfig& audioSourceFromContext(const base::Token& token) {
  return feedFrom(token, &audioSourceContextKey);
}

}  // namespace lumetta::playback
