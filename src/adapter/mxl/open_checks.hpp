#pragma once
// What the single-feed factories check and settle before they open a source, and how they open it.
#include <string_view>

#include <fmt/format.h>

#include "base/duration.hpp"
#include "base/error.hpp"
#include "base/token.hpp"
#include "playback/config.hpp"

namespace lumetta::adapter::mxl {

// The feed itself, then that it names a flow (notConfigured otherwise); a failure is a SourceError
// `op` of the invalid kind.
base::Error checkFeedToOpen(std::string_view op, const playback::FeedConfig& feed,
                            const base::Error& notConfigured);

// A factory setting that is not positive means its default.
base::Duration orDefault(base::Duration d, base::Duration def);

// The steps a single-flow factory takes before it builds its reader: the token, the feed
// ("validate <media> feed"), the opening ("open local MXL <media>"), then the token again, closing
// what was opened when it has ended meanwhile.
template <class Open>
auto openFeedSource(const base::Token& token, const playback::FeedConfig& feed, std::string_view media,
                    const base::Error& notConfigured, const Open& open)
    -> decltype(open(feed.Domain, feed.UUID)) {
  if (base::Error err = token.Err()) return base::Fail(err);
  if (base::Error err = checkFeedToOpen(fmt::format("validate {} feed", media), feed, notConfigured)) {
    return base::Fail(err);
  }
  auto src = open(feed.Domain, feed.UUID);
  if (!src) return base::Fail(base::Wrap(src.error(), fmt::format("open local MXL {}", media)));
  if (base::Error err = token.Err()) {
    (*src)->Close();
    return base::Fail(err);
  }
  return src;
}

}  // namespace lumetta::adapter::mxl
