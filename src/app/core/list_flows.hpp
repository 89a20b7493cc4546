#pragma once
// --list-flows: the flows of the feed domains on standard output, answered before any library or
// display is needed.
#include <ostream>

#include "app/core/app_args.hpp"

namespace lumetta::app {

// Lists the flows of the video and the audio domain (after the fall-back to --domain; one listing
// when they are the same directory name), each flow on one line. Returns the exit status: 0 after
// the listing, 2 when no domain is given or a domain is missing or cannot be listed (the texts of
// the domain checks, then the short usage, on err).
int listFlows(const appArgs& args, std::ostream& out, std::ostream& err);

}  // namespace lumetta::app
