// A data flow's series: what its grains decode to, read back from the registry as a scrape sees it.
#include <gtest/gtest.h>

#include "anc/afd.hpp"
#include "anc/captions.hpp"
#include "anc/payload.hpp"
#include "anc/timecode.hpp"
#include "metric_reading.hpp"
#include "probe/flow_monitor.hpp"

namespace lumetta::probe {
namespace {

using namespace std::chrono_literals;
using testing::Value;

struct DataMonitor {
  DataMonitor() {
    monitor = std::make_unique<FlowMonitor>(
        metrics, identity, FlowDescription{"video/smpte291", "25/1", "", ""}, AlarmThresholds{}, clock,
        [] { return std::int64_t{0}; }, [](const std::string&) {});
  }
  std::optional<double> value(const std::string& name) {
    return Value(*registry, name, {{"flow", identity.flow}, {"media", "data"}});
  }
  std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();
  ProbeMetrics metrics{registry};
  base::FakeClock clock;
  FlowIdentity identity{"/dev/shm/d", "d-1", "Cam 1 data", MediaKind::Data};
  std::unique_ptr<FlowMonitor> monitor;
};

// A 25/1 grain with a time code of `frame` (or none) and AFD `afd` (or none).
playback::DataFrame grain(std::uint64_t index, std::optional<std::int64_t> frame, std::optional<int> afd) {
  const anc::FrameRate r{25, 1};
  std::vector<anc::Packet> packets;
  if (frame) {
    packets.push_back(anc::MakePacket(
        0x60, 0x60, 9, anc::EncodeAtc(anc::AtcWordFor(anc::TimecodeOfFrame(*frame, r, false), r))));
  }
  if (afd)
    packets.push_back(
        anc::MakePacket(0x41, 0x05, 11, anc::EncodeAfd({static_cast<std::uint8_t>(*afd), true})));
  playback::DataFrame f;
  f.Index = index;
  f.RateNumerator = 25;
  f.RateDenominator = 1;
  f.Payload = anc::BuildPayload(packets);
  f.Payload.resize(4096, 0);
  return f;
}

TEST(FlowMonitorDataTest, TheDecodedStateIsExported) {
  DataMonitor m;
  EXPECT_EQ(m.value("lumetta_data_afd_code"), -1);  // before any grain
  ASSERT_FALSE(m.monitor->ObserveData(grain(100, 500, 8)));
  ASSERT_FALSE(m.monitor->ObserveData(grain(101, 501, 8)));
  EXPECT_EQ(m.value("lumetta_data_timecode_present"), 1);
  EXPECT_EQ(m.value("lumetta_data_timecode_running"), 1);
  EXPECT_EQ(m.value("lumetta_data_afd_code"), 8);
  EXPECT_EQ(m.value("lumetta_data_packets"), 2);
  EXPECT_EQ(m.value("lumetta_data_captions_present"), 0);
  EXPECT_EQ(m.value("lumetta_flow_grains_read_total"), 2);
  // Stopped, then gone; a damaged grain counted.
  ASSERT_FALSE(m.monitor->ObserveData(grain(102, 501, std::nullopt)));
  EXPECT_EQ(m.value("lumetta_data_timecode_running"), 0);
  EXPECT_EQ(m.value("lumetta_data_afd_code"), -1);
  playback::DataFrame bad = grain(103, std::nullopt, std::nullopt);
  bad.Payload[1] = 0xFF;  // Length past nothing
  ASSERT_FALSE(m.monitor->ObserveData(bad));
  EXPECT_EQ(m.value("lumetta_data_timecode_present"), 0);
  EXPECT_EQ(m.value("lumetta_data_grains_damaged_total"), 1);
  // The series go with the flow.
  m.monitor->Retire();
  EXPECT_EQ(testing::SeriesOfFlow(*m.registry, "d-1"), 0u);
}

// A grain with a time code of `frame` and a CDP whose one caption pair carries data.
playback::DataFrame captionedGrain(std::uint64_t index, std::int64_t frame) {
  const anc::FrameRate r{25, 1};
  const anc::CaptionTriplet pair{true, 0, anc::Cea608Byte('H'), anc::Cea608Byte('i')};
  std::vector<anc::Packet> packets{
      anc::MakePacket(0x60, 0x60, 9,
                      anc::EncodeAtc(anc::AtcWordFor(anc::TimecodeOfFrame(frame, r, false), r))),
      anc::MakePacket(0x61, 0x01, 10, anc::BuildCdp(anc::CdpFrameRateId(25, 1), 1, {&pair, 1}))};
  playback::DataFrame f = grain(index, std::nullopt, std::nullopt);
  f.Payload = anc::BuildPayload(packets);
  f.Payload.resize(4096, 0);
  return f;
}

// Grains that stop coming (a stalled writer) leave no caption or running time code behind: the
// gauges follow the time between grains, not only the last grain.
TEST(FlowMonitorDataTest, CaptionsAndARunningTimeCodeEndWhenGrainsStopComing) {
  struct Case {
    std::chrono::milliseconds quiet;  // since the last grain, at the tick
    double captions, running;
  };
  const Case cases[] = {{0ms, 1, 1}, {500ms, 1, 1}, {1s, 1, 0}, {1900ms, 1, 0}, {2s, 0, 0}, {10s, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quiet.count());
    DataMonitor m;
    ASSERT_FALSE(m.monitor->ObserveData(captionedGrain(100, 500)));
    m.clock.Advance(40ms);
    ASSERT_FALSE(m.monitor->ObserveData(captionedGrain(101, 501)));
    ASSERT_EQ(m.value("lumetta_data_captions_present"), 1);
    ASSERT_EQ(m.value("lumetta_data_timecode_running"), 1);
    m.clock.Advance(c.quiet);
    m.monitor->Tick();
    EXPECT_EQ(m.value("lumetta_data_captions_present"), c.captions);
    EXPECT_EQ(m.value("lumetta_data_timecode_running"), c.running);
  }
}

TEST(FlowMonitorDataTest, InvalidGrainsAreCountedNotDecoded) {
  DataMonitor m;
  playback::DataFrame f = grain(7, 10, 8);
  f.Invalid = true;
  ASSERT_FALSE(m.monitor->ObserveData(f));
  EXPECT_EQ(m.value("lumetta_flow_grains_invalid_total"), 1);
  EXPECT_EQ(m.value("lumetta_data_timecode_present"), 0);
}

}  // namespace
}  // namespace lumetta::probe
