// The alarm thresholds on lumetta's command line: the same options and checks as lumetta-probe's.
#include <sstream>

#include <gtest/gtest.h>

#include "app/core/startup.hpp"

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;

// Values are given both as a separate argument and after an equals sign, and both forms must
// arrive.
TEST(AlarmOptions, ReachTheStartupValues) {
  std::ostringstream out, err;
  const StartupOutcome o = runStartup(
      std::vector<std::string>{"--alarm-after", "500ms", "--silence-below=-45", "--black-below", "10"}, out,
      err);
  // An empty ExitStatus means the command line did not end the start-up; otherwise err holds the
  // reason.
  ASSERT_FALSE(o.ExitStatus) << err.str();
  EXPECT_EQ(o.Values.Alarms.holdFor, 500ms);
  EXPECT_EQ(o.Values.Alarms.silenceDb, -45);
  // The option is a percentage and the stored value a fraction: 10 / 100 = 0.10.
  EXPECT_DOUBLE_EQ(o.Values.Alarms.blackLuma, 0.10);
}

TEST(AlarmOptions, DefaultsAreTheMonitorsThresholds) {
  std::ostringstream out, err;
  const StartupOutcome o = runStartup(std::vector<std::string>{}, out, err);
  ASSERT_FALSE(o.ExitStatus) << err.str();
  // Compared with the playback constants, not with literals, so a changed threshold needs no edit
  // here.
  EXPECT_EQ(o.Values.Alarms.holdFor, playback::kAlarmAfter);
  EXPECT_EQ(o.Values.Alarms.silenceDb, playback::kSilenceAlarmDb);
  EXPECT_EQ(o.Values.Alarms.blackLuma, playback::kBlackLuma);
}

// The message is a part of the error output, not the whole of it. The "soon" row asks just for the
// option's name.
struct Refusal {
  std::vector<std::string> args;
  std::string message;
};

class AlarmOptionRefusals : public ::testing::TestWithParam<Refusal> {};

// The reason and the usage are searched for separately, so text around them does not matter.
// Status 2 marks a refused command line.
TEST_P(AlarmOptionRefusals, ExitTwoWithTheReasonAndTheUsage) {
  std::ostringstream out, err;
  const StartupOutcome o = runStartup(GetParam().args, out, err);
  EXPECT_EQ(o.ExitStatus, 2);
  EXPECT_NE(err.str().find(GetParam().message), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("Usage: lumetta"), std::string::npos) << err.str();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlarmOptionRefusals,
    ::testing::Values(Refusal{{"--alarm-after", "soon"}, "--alarm-after: "},
                      Refusal{{"--alarm-after", "-1s"}, "--alarm-after: -1s is not a positive duration"},
                      Refusal{{"--silence-below", "loud"}, "--silence-below: \"loud\" is not a number"},
                      Refusal{{"--silence-below", "6"}, "--silence-below: 6 dBFS is above full scale"},
                      Refusal{{"--black-below", "nan"}, "--black-below: \"nan\" is not a number"},
                      Refusal{{"--black-below", "-1"},
                              "--black-below: -1 is not a percentage from 0 to 100"}));

}  // namespace
}  // namespace lumetta::app
