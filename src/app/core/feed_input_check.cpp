/*
 * Checks a feed's texts and words the first problem found. isFlowUUID leaves the decision to
 * mxl::Uuid::Parse, so there is no second set of format rules to keep in step.
 */
#include "app/core/feed_input_check.hpp"

#include <fmt/format.h>

#include "mxl/uuid.hpp"

namespace lumetta::app {

bool isFlowUUID(std::string_view text) {
  return mxl::Uuid::Parse(text).has_value();
}

std::string notAFlowUUIDMessage(std::string_view uuid) {
  return fmt::format(
      "\"{}\" is not a flow UUID: a flow UUID has 32 hex digits in the form "
      "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, the name of its <uuid>.mxl-flow directory in the domain",
      uuid);
}

std::optional<std::string> feedInputProblem(std::string_view feed, const std::string& domain,
                                            const std::string& uuid) {
  if (uuid.empty()) return std::nullopt;
  // Tested before the UUID, so an empty domain with the UUID "abc" is answered with the domain
  // hint. Only emptiness counts here: a path that does not exist is no problem.
  if (domain.empty()) {
    return fmt::format(
        "Enter the {} domain: the MXL domain directory the writer publishes into, such as /dev/shm/mxl "
        "(the grey text in an empty field is only a hint)",
        feed);
  }
  if (!isFlowUUID(uuid)) return notAFlowUUIDMessage(uuid);
  return std::nullopt;
}

}  // namespace lumetta::app
