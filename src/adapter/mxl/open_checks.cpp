/*
 * Checks a feed before a source is opened and replaces unset durations; Validate runs first, so
 * notConfigured is reported only for a feed that passes it.
 */
#include "adapter/mxl/open_checks.hpp"

#include <string>

#include "source/source_error.hpp"

namespace lumetta::adapter::mxl {

base::Error checkFeedToOpen(std::string_view op, const playback::FeedConfig& feed,
                            const base::Error& notConfigured) {
  if (base::Error err = feed.Validate()) {
    return source::NewSourceError(std::string(op), source::ErrorKindInvalid, err);
  }
  if (feed.UUID.empty())
    return source::NewSourceError(std::string(op), source::ErrorKindInvalid, notConfigured);
  return {};
}

base::Duration orDefault(base::Duration d, base::Duration def) {
  // With a default of 20 ms, both 0 and -5 ms give 20 ms.
  return d > base::Duration::zero() ? d : def;
}

}  // namespace lumetta::adapter::mxl
