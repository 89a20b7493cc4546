/*
 * Turns the argument list into a ProbeConfig, or into an exit status with its text already
 * printed. ParseProbeArgs first lets the option parser fill plain strings, then answers help and
 * version, and only then checks domains, flows, listen address and thresholds, stopping at the
 * first failure. ParseFlowList and ParseListen report problems through base::Result and print
 * nothing, so the program name and usage hint are added in one place. A config returned with the
 * Exit outcome may be half filled and must not be run.
 */
#include "probe/probe_options.hpp"

#include <arpa/inet.h>

#include <charconv>

#include <fmt/format.h>

#include "app/core/alarm_options.hpp"
#include "app/core/option_parser.hpp"
#include "lumetta/version.hpp"
#include "mxl/uuid.hpp"
#include "probe/probe_metrics.hpp"

namespace lumetta::probe {

// Puts back the brackets ParseListen removed. A colon in the host can only mean IPv6 here, so
// "::1" with port 9869 becomes "[::1]:9869".
std::string ListenAddress::BindText() const {
  return host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port)
                                             : fmt::format("{}:{}", host, port);
}

base::Result<ListenAddress> ParseListen(std::string_view text) {
  // The last colon splits host from port, because an IPv6 host has colons of its own: "[::1]:9869"
  // gives "[::1]" and "9869".
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos)
    return base::Fail(base::Errorf("listen address {:?}: expected ADDR:PORT", text));
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  // Brackets come off only as a pair. A lone one stays in the host and makes inet_pton refuse it.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Sixteen bytes hold the larger (IPv6) result. Only inet_pton's verdict is used, the bytes are
  // dropped.
  unsigned char buf[16];
  // inet_pton needs a terminated string, which a view into the argument does not promise.
  const std::string h(host);
  const bool v6 = h.find(':') != std::string::npos;
  // An empty host is refused, so ":9869" does not quietly mean every interface; that has to be
  // typed as 0.0.0.0.
  if (h.empty() || inet_pton(v6 ? AF_INET6 : AF_INET, h.c_str(), buf) != 1)
    return base::Fail(
        base::Errorf("listen address {:?}: {:?} is not a numeric IPv4 or IPv6 address", text, host));
  unsigned value = 0;
  // from_chars stops at the first character that is not a digit, so end must reach the end of the
  // text: "98x" parses as 98 but is refused. A minus sign fails outright because value is
  // unsigned, and an overflow shows in ec.
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value > 65535)
    return base::Fail(
        base::Errorf("listen address {:?}: port {:?} is not a number from 0 to 65535", text, port));
  return ListenAddress{h, static_cast<std::uint16_t>(value)};
}

// Ids are stored in the text form Uuid gives back, so repeats collapse in the set. Empty items are
// skipped ("a,,b," has two), and one bad id fails the whole list.
base::Result<std::set<std::string>> ParseFlowList(std::string_view text) {
  std::set<std::string> out;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    if (!item.empty()) {
      const std::optional<mxl::Uuid> id = mxl::Uuid::Parse(item);
      if (!id) return base::Fail(base::Errorf("--flows: {:?} is not a flow UUID", item));
      out.insert(id->Text());
    }
    // Without this break the last item would loop forever: npos + 1 wraps to 0, so remove_prefix
    // would take nothing off.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

namespace {

constexpr std::string_view kUsage =
    "Usage: lumetta-probe -d <domain> [-d <domain> ...] [--flows <uuid>,...] [--listen <addr>:<port>]";

void printUsageHint(std::ostream& err) {
  err << kUsage << '\n' << "Try 'lumetta-probe -h' for more information.\n";
}

// The option list comes from the parser itself, so this must run after every option has been
// defined.
void printHelp(const app::OptionParser& options, std::ostream& out) {
  out << fmt::format("{} {}\n", kProbeName, kVersion) << kUsage << '\n'
      << '\n'
      << "Follows every flow of the MXL domains without a display or an audio device, raises the\n"
      << "monitor's alarms (silence, black, frozen, stale, gone) and serves the figures and alarms\n"
      << "for Prometheus at http://<addr>:<port>/metrics. New flows are followed within 2 seconds;\n"
      << "flows that disappear are reported gone and their series removed. Alarm starts and ends,\n"
      << "and every flow found or gone, are logged on standard error. SIGINT or SIGTERM stops it.\n"
      << '\n'
      << options.Listing();
}

}  // namespace

ParsedProbeArgs ParseProbeArgs(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  ParsedProbeArgs parsed;
  bool help = false, version = false;
  std::vector<std::string> domains;
  // listen starts as the default, so an absent --listen goes through the same ParseListen check as
  // a typed address.
  std::string flows, listen(kDefaultListen);
  app::AlarmOptionText alarms;

  app::OptionParser options{std::string(kProbeName)};
  options.Strings(&domains, "domain", 'd', "MXL domain directory to follow (repeat for more domains)", "dir");
  options.String(&flows, "flows", 0, "Follow only these flows (comma-separated UUIDs); default: every flow",
                 "uuid,...");
  options.String(&listen, "listen", 'l',
                 "Serve the metrics on this address (default 127.0.0.1:9869, loopback only)", "addr:port");
  app::DefineAlarmOptions(options, alarms);
  options.Bool(&help, "help", 'h', "Show this help and exit");
  options.Bool(&version, "version", 0, "Print the version and exit");

  // Returns a copy of parsed as it stands, including whatever config was filled before the exit.
  auto exitWith = [&](int status) {
    parsed.outcome = ProbeArgsOutcome::Exit;
    parsed.exitStatus = status;
    return parsed;
  };
  auto refuse = [&](const std::string& why) {
    err << kProbeName << ": " << why << '\n';
    printUsageHint(err);
    return exitWith(2);
  };

  // A parse error wins over --help, and --help over --version. Both are answered before the
  // required domain is checked, so they work on their own.
  if (base::Error e = options.Parse(args)) return refuse(e.Text());
  if (help) {
    printHelp(options, out);
    return exitWith(0);
  }
  if (version) {
    out << fmt::format("{} {}\n", kProbeName, kVersion);
    return exitWith(0);
  }
  if (!options.Positional().empty())
    return refuse(fmt::format("unexpected argument {:?}", options.Positional().front()));
  std::set<std::string> labels;  // two domains must not share their series
  for (std::string& d : domains) {
    if (d.empty()) return refuse("-d, --domain: empty domain");
    // Exact repeats are skipped before the label check, which would otherwise refuse them as a
    // clash with themselves.
    if (std::find(parsed.config.domains.begin(), parsed.config.domains.end(), d) !=
        parsed.config.domains.end())
      continue;
    // SafeLabelValue can map different paths to one text, for example two that differ only in a
    // broken UTF-8 byte. Their series would then merge, so the second is refused.
    if (!labels.insert(SafeLabelValue(d)).second)
      return refuse(
          fmt::format("-d, --domain: {:?} reads the same as another domain in the metrics' labels", d));
    // The move comes last because the checks and messages above still read d.
    parsed.config.domains.push_back(std::move(d));
  }
  if (parsed.config.domains.empty()) return refuse("at least one domain is required (-d DIR)");
  auto wanted = ParseFlowList(flows);
  if (!wanted) return refuse(wanted.error().Text());
  parsed.config.flows = std::move(*wanted);
  auto where = ParseListen(listen);
  if (!where) return refuse(where.error().Text());
  parsed.config.listen = *where;
  auto thresholds = app::ParseAlarmThresholds(alarms);
  if (!thresholds) return refuse(thresholds.error().Text());
  parsed.config.thresholds = *thresholds;
  return parsed;
}

}  // namespace lumetta::probe
