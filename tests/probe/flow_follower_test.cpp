// The follower against a scripted listing and readers that only wait for their token: flows found,
// followed, replaced and gone, their series and their log lines.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "metric_reading.hpp"
#include "mxl/records.hpp"
#include "probe/flow_follower.hpp"

namespace lumetta::probe {
namespace {

using testing::Value;

// Drives a FlowFollower by hand against a scripted listing and checks the registry, the reader
// counts and the log lines after each step. A follower test fills the fixture's listing map, calls
// Step, changes the map and steps again, so what differs between two steps is what the follower
// must react to. The reader callback counts a start and returns a task that blocks until its token
// ends, so a stop is counted only when the follower ends that reader. One test uses Run on a task
// of its own instead of Step, and the last checks the descriptions without a follower.
mxl::FlowSummary videoFlow(const std::string& id, bool active = true) {
  mxl::FlowSummary f;
  f.id = id;
  f.format = mxl::MXL_DATA_FORMAT_VIDEO;
  f.mediaType = "video/v210";
  f.label = "Cam " + id;
  f.rate = {50, 1};
  f.width = 1920;
  f.height = 1080;
  f.active = active;
  return f;
}

// No label is set, which is why the log line for such a flow shows "-" where a video flow shows
// "Cam v1".
mxl::FlowSummary audioFlow(const std::string& id) {
  mxl::FlowSummary f;
  f.id = id;
  f.format = mxl::MXL_DATA_FORMAT_AUDIO;
  f.mediaType = "audio/float32";
  f.rate = {48000, 1};
  f.channelCount = 2;
  f.active = true;
  return f;
}

// The follower is the last member because its callbacks and references reach the others: it is
// built after them and destroyed before them. The callbacks capture this, so a fixture must stay
// where it was built.
struct FollowerFixture {
  // An empty wanted set means that all listed flows are followed, not none.
  explicit FollowerFixture(std::vector<std::string> domains = {"/d"}, std::set<std::string> wanted = {})
      : follower(
            metrics, std::move(domains), std::move(wanted),
            [this](const std::string& d) -> base::Result<std::vector<mxl::FlowSummary>> {
              // Looked up with find so that two cases stay apart: a domain without an entry fails
              // to list, while one with an empty vector lists well and has no flows. Indexing the
              // map would create the entry and turn the first into the second.
              auto it = listing.find(d);
              if (it == listing.end()) return base::Fail(base::NewError("no such directory"));
              return it->second;
            },
            [this](const base::Token& token, const FlowIdentity& flow, std::shared_ptr<FlowMonitor>) {
              // Counted in the callback and not in the task, so a test can read the count as soon
              // as Step returns.
              ++started[flow.flow];
              return base::StartTask([token, this] {
                token.Wait();
                ++stopped;
                return token.Err();
              });
            },
            AlarmThresholds{}, clock, [] { return std::int64_t{0}; },
            [this](const std::string& l) { lines.push_back(l); }) {}

  std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();
  ProbeMetrics metrics{registry};
  base::FakeClock clock;
  std::map<std::string, std::vector<mxl::FlowSummary>> listing;
  std::map<std::string, int> started;
  // Atomic because the reader tasks add to it while the test holds the fixture.
  std::atomic<int> stopped{0};
  std::vector<std::string> lines;
  base::Token token;
  FlowFollower follower;
};

TEST(FlowFollower, FollowsNewFlowsAndDropsGoneOnesWithTheirSeries) {
  FollowerFixture f;
  f.listing["/d"] = {videoFlow("v1"), audioFlow("a1")};
  f.follower.Step(f.token);
  // Comparing the whole map also shows that nothing else was started.
  EXPECT_EQ(f.started, (std::map<std::string, int>{{"v1", 1}, {"a1", 1}}));
  EXPECT_EQ(Value(*f.registry, "lumetta_probe_flows", {{"domain", "/d"}}), 2);
  EXPECT_EQ(
      Value(*f.registry, "lumetta_flow_info", {{"flow", "v1"}, {"size", "1920x1080"}, {"rate", "50/1"}}), 1);
  EXPECT_EQ(Value(*f.registry, "lumetta_flow_info",
                  {{"flow", "a1"}, {"channels", "2"}, {"format", "audio/float32"}}),
            1);
  EXPECT_EQ(Value(*f.registry, "lumetta_flow_writer_live", {{"flow", "v1"}}), 1);

  f.listing["/d"] = {audioFlow("a1")};
  f.follower.Step(f.token);
  // Read straight after Step without waiting: the step must have seen the reader of v1 end before
  // it returns.
  EXPECT_EQ(f.stopped, 1);
  EXPECT_EQ(testing::SeriesOfFlow(*f.registry, "v1"), 0u);
  EXPECT_GT(testing::SeriesOfFlow(*f.registry, "a1"), 0u);
  EXPECT_EQ(f.started["a1"], 1) << "a flow still listed keeps its reader";
  EXPECT_EQ(Value(*f.registry, "lumetta_probe_flows_gone_total", {{"domain", "/d"}}), 1);
  // A counter of finds, so it stays at 2 although one of the two flows has gone.
  EXPECT_EQ(Value(*f.registry, "lumetta_probe_flows_found_total", {{"domain", "/d"}}), 2);
  // Three lines in all: the second listing of a1 logs nothing. The size is asserted first because
  // the indexing below depends on it.
  ASSERT_EQ(f.lines.size(), 3u);
  EXPECT_EQ(f.lines[0], "flow found: /d v1 Cam v1: video/v210 1920x1080 50/1");  // the listing's order
  EXPECT_EQ(f.lines[1], "flow found: /d a1 -: audio/float32 2 ch 48000/1");
  EXPECT_EQ(f.lines[2], "flow gone: /d v1 Cam v1");

  f.follower.StopAll();
  EXPECT_EQ(f.stopped, 2);
  EXPECT_EQ(testing::SeriesOfFlow(*f.registry, "a1"), 0u);
}

TEST(FlowFollower, KeepsToTheWantedFlows) {
  FollowerFixture f({"/d"}, {"v2"});
  f.listing["/d"] = {videoFlow("v1"), videoFlow("v2")};
  f.follower.Step(f.token);
  EXPECT_EQ(f.started, (std::map<std::string, int>{{"v2", 1}}));
  EXPECT_EQ(testing::SeriesOfFlow(*f.registry, "v1"), 0u);
}

TEST(FlowFollower, AFlowReplacedByAnotherKindIsGoneAndFoundAgain) {
  FollowerFixture f;
  f.listing["/d"] = {videoFlow("x")};
  f.follower.Step(f.token);
  f.listing["/d"] = {audioFlow("x")};
  f.follower.Step(f.token);
  // Two starts and one stop: the video reader was ended and an audio reader took its place under
  // the same id.
  EXPECT_EQ(f.started["x"], 2);
  EXPECT_EQ(f.stopped, 1);
  EXPECT_EQ(Value(*f.registry, "lumetta_flow_info", {{"flow", "x"}, {"media", "audio"}}), 1);
  EXPECT_FALSE(Value(*f.registry, "lumetta_flow_info", {{"flow", "x"}, {"media", "video"}}));
}

TEST(FlowFollower, AFlowRenamedIsGoneAndFoundAgainUnderItsNewLabel) {
  FollowerFixture f;
  f.listing["/d"] = {videoFlow("v1")};
  f.follower.Step(f.token);
  mxl::FlowSummary renamed = videoFlow("v1");
  renamed.label = "Studio B";
  f.listing["/d"] = {renamed};
  f.follower.Step(f.token);
  // The label is part of the info series, so a new name alone is enough to replace the flow and
  // its reader.
  EXPECT_EQ(f.started["v1"], 2);
  EXPECT_EQ(Value(*f.registry, "lumetta_flow_info", {{"flow", "v1"}, {"label", "Studio B"}}), 1);
  EXPECT_FALSE(Value(*f.registry, "lumetta_flow_info", {{"flow", "v1"}, {"label", "Cam v1"}}));
  EXPECT_EQ(f.lines.back(), "flow found: /d v1 Studio B: video/v210 1920x1080 50/1");
}

// Counts the info series whatever their labels, which finds a leftover from the old format that a
// lookup by the new labels would not show. A family that is not collected counts as 0.
std::size_t infoSeries(prometheus::Registry& registry) {
  for (const prometheus::MetricFamily& fam : registry.Collect())
    if (fam.name == "lumetta_flow_info") return fam.metric.size();
  return 0;
}

// A writer started again under the same id with another format: its info series must say the new
// one, and the readers and alarms start afresh for it.
TEST(FlowFollower, AFlowWhoseFormatChangedIsGoneAndFoundAgain) {
  struct Case {
    const char* name;
    mxl::FlowSummary before, after;
    testing::LabelSet info;  // of the flow found again
    // 2 when the change replaces the flow, 1 when the first reader is kept.
    int started;
  };
  mxl::FlowSummary hd720 = videoFlow("x");
  hd720.width = 1280;
  hd720.height = 720;
  mxl::FlowSummary p25 = videoFlow("x");
  p25.rate = {25, 1};
  mxl::FlowSummary eight = audioFlow("x");
  eight.channelCount = 8;
  mxl::FlowSummary unreadable = videoFlow("x");
  unreadable.error = "flow record truncated";
  // Size 0x0 differs from the listing before, but the error is set, so the follower must keep the
  // old 1920x1080 series and the running reader.
  unreadable.width = unreadable.height = 0;
  const Case cases[] = {
      {"another size", videoFlow("x"), hd720, {{"size", "1280x720"}, {"rate", "50/1"}}, 2},
      {"another rate", videoFlow("x"), p25, {{"size", "1920x1080"}, {"rate", "25/1"}}, 2},
      {"another channel count", audioFlow("x"), eight, {{"channels", "8"}}, 2},
      {"the same flow", videoFlow("x"), videoFlow("x"), {{"size", "1920x1080"}}, 1},
      // A record that cannot be read for a moment says nothing about a new format.
      {"its record unreadable", videoFlow("x"), unreadable, {{"size", "1920x1080"}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so starts and series are not carried over from the one before.
    FollowerFixture f;
    f.listing["/d"] = {c.before};
    f.follower.Step(f.token);
    f.listing["/d"] = {c.after};
    f.follower.Step(f.token);
    EXPECT_EQ(f.started["x"], c.started);
    testing::LabelSet labels = c.info;
    labels["flow"] = "x";
    EXPECT_EQ(Value(*f.registry, "lumetta_flow_info", labels), 1);
    EXPECT_EQ(infoSeries(*f.registry), 1u) << "one info series per flow";
  }
}

TEST(FlowFollower, AFlowWhoseRecordCannotBeReadIsOfUnknownMediaUntilItCanBe) {
  FollowerFixture f;
  mxl::FlowSummary unreadable;
  unreadable.id = "x";
  unreadable.error = "flow record truncated";
  f.listing["/d"] = {unreadable};
  f.follower.Step(f.token);
  EXPECT_EQ(Value(*f.registry, "lumetta_flow_info", {{"flow", "x"}, {"media", "unknown"}}), 1);
  // Indexing adds a missing id with the value 0, so this reads as "never started".
  EXPECT_EQ(f.started["x"], 0);
  f.listing["/d"] = {audioFlow("x")};
  f.listing["/d"][0].label = "";
  f.follower.Step(f.token);
  EXPECT_EQ(Value(*f.registry, "lumetta_flow_info", {{"flow", "x"}, {"media", "audio"}}), 1);
  EXPECT_FALSE(Value(*f.registry, "lumetta_flow_info", {{"flow", "x"}, {"media", "unknown"}}));
  EXPECT_EQ(f.started["x"], 1);
}

TEST(FlowFollower, AMalformedFlowIsASeriesWithItsErrorAndIsReadOnceMended) {
  FollowerFixture f;
  mxl::FlowSummary broken = videoFlow("v1");
  broken.error = "flow record truncated";
  f.listing["/d"] = {broken};
  f.follower.Step(f.token);
  // The format is known here, unlike in the test above, and still no reader starts while the
  // record has an error.
  EXPECT_EQ(f.started["v1"], 0);
  EXPECT_EQ(
      Value(*f.registry, "lumetta_flow_error_info", {{"flow", "v1"}, {"error", "flow record truncated"}}), 1);
  f.listing["/d"] = {videoFlow("v1")};
  f.follower.Step(f.token);
  EXPECT_EQ(f.started["v1"], 1);
  EXPECT_FALSE(Value(*f.registry, "lumetta_flow_error_info", {{"flow", "v1"}}));
}

TEST(FlowFollower, ADomainThatCannotBeListedIsDownAndLoggedOncePerReason) {
  FollowerFixture f({"/d", "/missing"});
  f.listing["/d"] = {videoFlow("v1")};
  f.follower.Step(f.token);
  // The second step fails for the same reason, and the count of the log line below must remain 1.
  f.follower.Step(f.token);
  // Compared with 0 and not merely false: the series has to exist and say down, since an absent
  // one gives an empty value.
  EXPECT_EQ(Value(*f.registry, "lumetta_probe_domain_up", {{"domain", "/missing"}}), 0);
  EXPECT_EQ(Value(*f.registry, "lumetta_probe_domain_up", {{"domain", "/d"}}), 1);
  EXPECT_EQ(std::count(f.lines.begin(), f.lines.end(), "domain /missing: no such directory"), 1);
  // An empty listing is a success, so the domain comes up again without a single flow in it.
  f.listing["/missing"] = {};
  f.follower.Step(f.token);
  EXPECT_EQ(Value(*f.registry, "lumetta_probe_domain_up", {{"domain", "/missing"}}), 1);
  EXPECT_EQ(f.lines.back(), "domain /missing: listed again");
}

TEST(FlowFollower, AWriterThatLetGoRaisesGoneAfterTheHold) {
  using namespace std::chrono_literals;
  FollowerFixture f;
  f.listing["/d"] = {videoFlow("v1", false)};
  f.follower.Step(f.token);
  EXPECT_EQ(Value(*f.registry, "lumetta_flow_writer_live", {{"flow", "v1"}}), 0);
  // The writer is seen as gone at once, but the alarm is still 0 because its hold has only begun;
  // two seconds later the next step raises it.
  EXPECT_EQ(Value(*f.registry, "lumetta_flow_alarm", {{"flow", "v1"}, {"alarm", "gone"}}), 0);
  f.clock.Advance(2s);
  f.follower.Step(f.token);
  EXPECT_EQ(Value(*f.registry, "lumetta_flow_alarm", {{"flow", "v1"}, {"alarm", "gone"}}), 1);
  EXPECT_EQ(Value(*f.registry, "lumetta_flow_alarm", {{"flow", "v1"}, {"alarm", "stale"}}), 1);
}

TEST(FlowFollower, RunStopsEveryReaderWhenItsTokenEnds) {
  FollowerFixture f;
  f.listing["/d"] = {videoFlow("v1"), audioFlow("a1")};
  auto [token, cancel] = base::WithCancel(base::Token());
  auto task = base::StartTask([&, t = token] { return f.follower.Run(t, std::chrono::milliseconds(5)); });
  ASSERT_TRUE(task);
  // The readers wait for their token; the follower's own steps go on meanwhile.
  while (f.follower.Followed().size() < 2) std::this_thread::yield();
  cancel();
  // Run hands back the cancellation as its error, so an ended token gives a value here and not an
  // empty result.
  const std::optional<base::Error> err = task->Result().Recv();
  ASSERT_TRUE(err);
  EXPECT_TRUE(base::IsCancellation(*err));
  task->Join();
  // Checked after the join, when Run has returned and must have ended both readers.
  EXPECT_EQ(f.stopped, 2);
  EXPECT_TRUE(f.follower.Followed().empty());
}

TEST(DescribeFlow, WhatTheInfoSeriesSays) {
  mxl::FlowSummary data;
  data.format = mxl::MXL_DATA_FORMAT_DATA;
  data.mediaType = "video/smpte291";
  EXPECT_EQ(MediaOf(data), MediaKind::Data);
  const FlowDescription d = DescribeFlow(data);
  EXPECT_EQ(d.format, "video/smpte291");
  // A flow without a rate, size or channels is described with empty strings, not with zeros such
  // as "0x0".
  EXPECT_EQ(d.rate, "");
  EXPECT_EQ(d.size, "");
  EXPECT_EQ(DescribeFlow(videoFlow("v")).size, "1920x1080");
  EXPECT_EQ(DescribeFlow(audioFlow("a")).channels, "2");
}

}  // namespace
}  // namespace lumetta::probe
