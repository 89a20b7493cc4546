#pragma once
// lumetta-probe's command line: the domains to follow, the flows to keep to, where to serve the
// metrics, and the alarm thresholds.
#include <cstdint>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "probe/flow_watch.hpp"

namespace lumetta::probe {

inline constexpr std::string_view kProbeName = "lumetta-probe";
// The probe's port, from the range Prometheus keeps for exporters.
inline constexpr std::uint16_t kDefaultPort = 9869;
inline constexpr std::string_view kDefaultListen = "127.0.0.1:9869";

struct ListenAddress {
  std::string host;        // an IPv4 or IPv6 address as typed, without brackets
  std::uint16_t port = 0;  // 0: any free port (tests)
  // The civetweb form: "127.0.0.1:9869", "[::1]:9869".
  std::string BindText() const;
};

// "ADDR:PORT" or "[IPV6]:PORT" with a numeric address; errors say what is wrong.
base::Result<ListenAddress> ParseListen(std::string_view text);
// "UUID,UUID,...": canonical ids; an empty text gives none.
base::Result<std::set<std::string>> ParseFlowList(std::string_view text);

struct ProbeConfig {
  std::vector<std::string> domains;  // in the order given, repeats dropped
  std::set<std::string> flows;       // empty: every flow
  ListenAddress listen;
  AlarmThresholds thresholds;
};

enum class ProbeArgsOutcome { Run, Exit };
struct ParsedProbeArgs {
  ProbeArgsOutcome outcome = ProbeArgsOutcome::Run;
  int exitStatus = 0;  // with Exit: 0 after --help or --version, 2 after an error
  ProbeConfig config;
};

// Parses the arguments after the program name; --help and --version print to out, errors and the
// usage hint to err.
ParsedProbeArgs ParseProbeArgs(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace lumetta::probe
