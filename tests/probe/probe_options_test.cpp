// lumetta-probe's command line, as a table of argument lists.
#include <gtest/gtest.h>

#include <sstream>

#include "probe/probe_options.hpp"

namespace lumetta::probe {
namespace {

using namespace std::chrono_literals;

// One command line and what must come of it. Rows that run can inspect the resulting config
// through check; rows that exit are judged by their status and error text.
struct Case {
  const char* name;
  std::vector<std::string> args;
  int exitStatus;      // -1: runs
  std::string errHas;  // in the error output
  // Called only for rows that run. The default lets the exit rows leave it out.
  std::function<void(const ProbeConfig&)> check = {};
};

class ProbeOptionsTest : public ::testing::TestWithParam<Case> {};

// Parsing writes to string streams and reports an exit as a value instead of ending the process,
// so one test binary can go through the failing command lines as well.
TEST_P(ProbeOptionsTest, Parses) {
  const Case& c = GetParam();
  std::ostringstream out, err;
  const ParsedProbeArgs p = ParseProbeArgs(c.args, out, err);
  if (c.exitStatus < 0) {
    EXPECT_EQ(p.outcome, ProbeArgsOutcome::Run) << err.str();
    // A command line that is accepted must not print warnings either.
    EXPECT_EQ(err.str(), "");
    if (c.check) c.check(p.config);
  } else {
    EXPECT_EQ(p.outcome, ProbeArgsOutcome::Exit);
    // The rows expect 0 when help or the version was asked for and 2 for a command line that
    // cannot be used.
    EXPECT_EQ(p.exitStatus, c.exitStatus);
  }
  // Looks for a fragment, so the rest of the message can be reworded without breaking the row.
  EXPECT_NE(err.str().find(c.errHas), std::string::npos) << err.str();
}

// Upper case on purpose: the flows row expects it back in lower case.
const char* kId = "D3B6A7E2-5C1F-4B8A-9E0D-1F2A3B4C5D01";

// Several rows sit just past a limit: port 65536 is one above the highest, and a hold of "2" has
// no unit. The domains ending in \xff and \xfe are different paths, but bytes that are not UTF-8
// turn into the same replacement character in a label, so their series could not be told apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeOptionsTest,
    ::testing::Values(
        Case{"DefaultsListenOnLoopback",
             {"-d", "/dev/shm/mxl"},
             -1,
             "",
             [](const ProbeConfig& c) {
               EXPECT_EQ(c.domains, std::vector<std::string>{"/dev/shm/mxl"});
               // Without --listen the metrics can be reached only from the same machine.
               EXPECT_EQ(c.listen.BindText(), "127.0.0.1:9869");
               EXPECT_TRUE(c.flows.empty());
               EXPECT_EQ(c.thresholds.holdFor, 2s);
               EXPECT_EQ(c.thresholds.silenceDb, -60);
               EXPECT_DOUBLE_EQ(c.thresholds.blackLuma, 0.05);
             }},
        Case{"SeveralDomainsInOrderWithoutRepeats",
             {"-d", "/a", "--domain", "/b", "-d/a"},
             -1,
             "",
             [](const ProbeConfig& c) {
               // "-d/a", with the value joined to the flag, names the first domain again and is
               // dropped. The others keep the order they were given in.
               EXPECT_EQ(c.domains, (std::vector<std::string>{"/a", "/b"}));
             }},
        Case{"FlowsAreCanonical",
             {"-d", "/a", "--flows", std::string(kId) + ",,{d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d02}"},
             -1,
             "",
             [](const ProbeConfig& c) {
               // The empty item between the two commas is skipped, the braces are removed and the
               // letters become lower case. It is a set, so the order on the command line does not
               // matter.
               EXPECT_EQ(c.flows, (std::set<std::string>{"d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d01",
                                                         "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d02"}));
             }},
        Case{"AnyAddressIsTheUsersChoice",
             {"-d", "/a", "--listen", "0.0.0.0:9100"},
             -1,
             "",
             [](const ProbeConfig& c) { EXPECT_EQ(c.listen.BindText(), "0.0.0.0:9100"); }},
        Case{"IPv6InBrackets",
             {"-d", "/a", "--listen=[::1]:0"},
             -1,
             "",
             [](const ProbeConfig& c) {
               // The host is kept without its brackets, and BindText puts them back so that the
               // port's colon can be told from those of the address.
               EXPECT_EQ(c.listen.host, "::1");
               EXPECT_EQ(c.listen.port, 0);
               EXPECT_EQ(c.listen.BindText(), "[::1]:0");
             }},
        Case{"Thresholds",
             {"-d", "/a", "--alarm-after", "500ms", "--silence-below=-50.5", "--black-below", "10"},
             -1,
             "",
             [](const ProbeConfig& c) {
               EXPECT_EQ(c.thresholds.holdFor, 500ms);
               // An exact comparison works here because -50.5 has an exact binary form.
               EXPECT_EQ(c.thresholds.silenceDb, -50.5);
               // The option is a percentage and the threshold a fraction, so 10 becomes 0.1. That
               // has no exact binary form, hence the comparison with a tolerance.
               EXPECT_DOUBLE_EQ(c.thresholds.blackLuma, 0.1);
             }},
        Case{"HelpExitsZero", {"--help"}, 0, ""}, Case{"VersionExitsZero", {"--version"}, 0, ""},
        Case{"NoDomain", {}, 2, "at least one domain is required"},
        Case{"EmptyDomain", {"-d", ""}, 2, "empty domain"},
        Case{"DomainsThatReadTheSameInLabels",
             {"-d", "/a/\xff", "-d", "/a/\xfe"},
             2,
             "reads the same as another domain in the metrics' labels"},
        Case{"NotAUuid", {"-d", "/a", "--flows", "cam1"}, 2, "\"cam1\" is not a flow UUID"},
        Case{"AHostNameIsNotAnAddress", {"-d", "/a", "--listen", "localhost:9869"}, 2, "is not a numeric"},
        Case{"NoPort", {"-d", "/a", "--listen", "127.0.0.1"}, 2, "expected ADDR:PORT"},
        Case{"PortOutOfRange",
             {"-d", "/a", "--listen", "127.0.0.1:65536"},
             2,
             "is not a number from 0 to 65535"},
        Case{"PortNotANumber", {"-d", "/a", "--listen", "127.0.0.1:http"}, 2, "is not a number"},
        Case{"HoldNotADuration", {"-d", "/a", "--alarm-after", "2"}, 2, "--alarm-after"},
        Case{"HoldNotPositive", {"-d", "/a", "--alarm-after", "0s"}, 2, "not a positive duration"},
        Case{"SilenceAboveFullScale", {"-d", "/a", "--silence-below", "3"}, 2, "above full scale"},
        Case{"BlackNotAPercentage", {"-d", "/a", "--black-below", "150"}, 2, "not a percentage"},
        Case{"UnknownOption", {"-d", "/a", "--sync"}, 2, "unknown flag: --sync"},
        Case{"StrayArgument", {"-d", "/a", "extra"}, 2, "unexpected argument \"extra\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Guards against an option that is parsed but left out of the help.
TEST(ProbeHelp, ListsEveryOptionAndTheDefaultPort) {
  std::ostringstream out, err;
  // Uses the short -h, as the table covers --help. The text is expected on out, not on err.
  ParseProbeArgs(std::vector<std::string>{"-h"}, out, err);
  for (const char* part : {"-d, --domain", "--flows", "--listen", "127.0.0.1:9869", "--alarm-after",
                           "--silence-below", "--black-below", "--version"})
    EXPECT_NE(out.str().find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace lumetta::probe
