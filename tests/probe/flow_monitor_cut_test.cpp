// The monitor reads grains and batches in the flow's shared memory: a flow file cut under the read is
// reported as "flow file truncated" (the worker then reconnects), counts nothing and never ends the
// probe. Also run under AddressSanitizer.
#include <gtest/gtest.h>

#include "metric_reading.hpp"
#include "probe/flow_monitor.hpp"
#include "shrinking_file.hpp"

namespace lumetta::probe {
namespace {

struct Case {
  const char* name;
  MediaKind media;
};

class FlowMonitorCutTest : public ::testing::TestWithParam<Case> {};

TEST_P(FlowMonitorCutTest, ACutFileIsATruncationNotASignal) {
  const Case& c = GetParam();
  auto registry = std::make_shared<prometheus::Registry>();
  ProbeMetrics metrics(registry);
  base::FakeClock clock;
  FlowMonitor monitor(metrics, FlowIdentity{"/d", "f", "", c.media}, {}, AlarmThresholds{}, clock, {}, {});
  fixtures::ShrinkingFile file(4);
  file.ShrinkToPages(1);  // the payload's last pages are gone
  base::Error err;
  if (c.media == MediaKind::Video) {
    playback::VideoFrame f;
    f.Index = 7;
    f.Width = 1920;
    f.Height = 3;
    f.Stride = 5120;
    f.FrameRateNumerator = 50;
    f.FrameRateDenominator = 1;
    f.Payload = file.bytes().first(5120 * 3);
    err = monitor.ObserveVideo(f);
    EXPECT_EQ(testing::Value(*registry, "lumetta_flow_grains_read_total"), 0);
  } else {
    playback::AudioFrame a;
    a.Index = 7;
    a.Channels = 2;
    a.SampleCount = 1024;
    a.SampleRateNumerator = 48000;
    a.SampleRateDenominator = 1;
    a.Samples = {file.bytes().first(4096), file.bytes().subspan(2 * file.page(), 4096)};
    err = monitor.ObserveAudio(a);
    EXPECT_EQ(testing::Value(*registry, "lumetta_flow_samples_read_total"), 0);
  }
  EXPECT_EQ(err.Text(), "flow file truncated");
}

INSTANTIATE_TEST_SUITE_P(Cases, FlowMonitorCutTest,
                         ::testing::Values(Case{"Video", MediaKind::Video}, Case{"Audio", MediaKind::Audio}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumetta::probe
