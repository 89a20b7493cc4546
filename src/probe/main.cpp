// lumetta-probe: follows every flow of MXL domains headless and serves metrics and alarms for
// Prometheus.
#include <iostream>
#include <string>
#include <vector>

#include "probe/probe_options.hpp"
#include "probe/probe_run.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const lumetta::probe::ParsedProbeArgs parsed = lumetta::probe::ParseProbeArgs(args, std::cout, std::cerr);
  if (parsed.outcome == lumetta::probe::ProbeArgsOutcome::Exit) return parsed.exitStatus;
  return lumetta::probe::RunProbe(parsed.config);
}
