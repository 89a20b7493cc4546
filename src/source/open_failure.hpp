#pragma once
// What a user needs to act on a failed open. The MXL library's own words ("mxl: flow not found",
// "mxl: mxlCreateInstance returned NULL") stay at the front and stay the cause, so retry decisions
// see the same error; the specifics follow: which flow, which domain, what is wrong with it, and
// the flows that are there instead.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace lumetta::source {

// Flows named in a "flow not found" text, at most; the rest are counted.
inline constexpr std::size_t kFlowsNamedAtMost = 6;

// For a reader that could not be opened: a flow that is not found gets the UUID, the domain and
// the domain's flows; other errors come back unchanged.
base::Error explainFlowOpenFailure(base::Error err, std::string_view domain, std::string_view flowUUID);

// For an instance that could not be created: whether the domain is missing, not a directory or
// unreadable.
base::Error explainInstanceFailure(base::Error err, std::string_view domain);

// "flows there: <id> (<label>, <format>), ...", or "the domain has no flows"; empty when the
// domain cannot be listed.
std::string flowsThere(std::string_view domain);

}  // namespace lumetta::source
