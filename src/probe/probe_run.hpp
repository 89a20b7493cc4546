#pragma once
// The probe's whole run: serve the metrics, follow the domains until SIGINT or SIGTERM, stop.
#include <ostream>

#include "probe/probe_options.hpp"

namespace lumetta::probe {

// Blocks until SIGINT or SIGTERM (blocked in every thread before any starts, taken here), then
// stops every reader and ends the process with status 0. Returns 1 when the metrics cannot be served.
int RunProbe(const ProbeConfig& config);

}  // namespace lumetta::probe
