#pragma once
// What the single-feed factories check and settle before they open a source.
#include <string_view>

#include "base/duration.hpp"
#include "base/error.hpp"
#include "playback/config.hpp"

namespace lumetta::adapter::mxl {

// The feed itself, then that it names a flow (notConfigured otherwise); a failure is a SourceError
// `op` of the invalid kind.
base::Error checkFeedToOpen(std::string_view op, const playback::FeedConfig& feed,
                            const base::Error& notConfigured);

// A factory setting that is not positive means its default.
base::Duration orDefault(base::Duration d, base::Duration def);

}  // namespace lumetta::adapter::mxl
