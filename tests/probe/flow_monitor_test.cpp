// What one flow's monitor makes of the frames and batches its worker delivers, read back from the
// registry as a scrape sees it. Driven by a fake clock and a fake media clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "metric_reading.hpp"
#include "probe/flow_monitor.hpp"

namespace lumetta::probe {
namespace {

using namespace std::chrono_literals;
using testing::Value;

// Feeds one FlowMonitor with hand-made pictures, audio batches, reader states and listings, then
// reads its series and log lines. Two clocks are moved separately: mediaNow, compared with the
// time that an index stands for, decides a grain's age and whether it is late or early, while the
// fake clock times the alarm holds and the level windows. A test therefore moves the clock it is
// about and may leave the other alone. Pictures and batches own their samples, and the frames made
// from them only point there.
constexpr std::int64_t kGrainNs = 20'000'000;  // 50/1

// The monitor is made in the constructor's body, once the identity is filled in, and is declared
// last so that it is destroyed before the metrics and clock it was given. Its callbacks capture
// this, so the fixture must not be copied or moved.
struct MonitorFixture {
  MonitorFixture(MediaKind media) {
    identity = FlowIdentity{"/dev/shm/d", media == MediaKind::Video ? "v-1" : "a-1", "Cam 1", media};
    monitor = std::make_unique<FlowMonitor>(
        metrics, identity, FlowDescription{"video/v210", "50/1", "12x2", ""}, AlarmThresholds{}, clock,
        [this] { return mediaNow; }, [this](const std::string& l) { lines.push_back(l); });
  }
  // Adds the flow's label to those asked for. The result is empty when no series matches, so a
  // comparison with 0 also requires that the series exists.
  std::optional<double> value(const std::string& name, testing::LabelSet labels = {}) {
    labels["flow"] = identity.flow;
    return Value(*registry, name, labels);
  }

  std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();
  ProbeMetrics metrics{registry};
  base::FakeClock clock;
  // Read through the callback at each use, so a test can set it between frames. Left at 0, grains
  // with a higher index count as early, which does not disturb the alarm tests.
  std::int64_t mediaNow = 0;
  std::vector<std::string> lines;
  FlowIdentity identity;
  std::unique_ptr<FlowMonitor> monitor;
};

// A 12 × 2 v210 picture whose every luma sample is `y` (ten bits).
struct Picture {
  // Twelve v210 pixels take 32 bytes, so two lines fill the 64. Each 32-bit word holds three
  // ten-bit samples; all three get y, chroma included, so it does not matter which of them are
  // luma.
  explicit Picture(std::uint32_t y) : bytes(64) {
    for (std::size_t w = 0; w < bytes.size() / 4; ++w) {
      const std::uint32_t word = (y << 10) | y | (y << 20);
      std::memcpy(bytes.data() + 4 * w, &word, 4);
    }
  }
  // The payload points into bytes, so the Picture must outlive the call that uses the frame. A
  // temporary is enough within one statement, as in Picture(500).frame(100).
  playback::VideoFrame frame(std::uint64_t index) const {
    playback::VideoFrame f;
    f.Index = index;
    f.Width = 12;
    f.Height = 2;
    f.Stride = 32;
    f.Size = 64;
    f.FrameRateNumerator = 50;
    f.FrameRateDenominator = 1;
    f.Payload = playback::Bytes(bytes.data(), bytes.size());
    return f;
  }
  std::vector<std::uint8_t> bytes;
};

struct GrainCase {
  const char* name;
  std::vector<std::uint64_t> indexes;  // read in this order, one grain period apart
  std::int64_t readLateNs;             // how long after its time each grain is read
  double read, lost, late;
};

class GrainCountTest : public ::testing::TestWithParam<GrainCase> {};

TEST_P(GrainCountTest, CountsReadLostAndLate) {
  const GrainCase& c = GetParam();
  MonitorFixture f(MediaKind::Video);
  const Picture grey(500);
  for (std::uint64_t index : c.indexes) {
    // The time of the grain plus the wanted delay, so gaps in the indexes do not change the age:
    // grain 100 read 5 ms late is read at 2.005 s.
    f.mediaNow = static_cast<std::int64_t>(index) * kGrainNs + c.readLateNs;
    f.monitor->ObserveVideo(grey.frame(index));
    f.clock.Advance(20ms);
  }
  EXPECT_EQ(f.value("lumetta_flow_grains_read_total"), c.read);
  EXPECT_EQ(f.value("lumetta_flow_grains_lost_total"), c.lost);
  EXPECT_EQ(f.value("lumetta_flow_grains_late_total"), c.late);
  // For this histogram the lookup gives the number of observations. A repeated grain adds none:
  // five deliveries of 100, 101, 101, 100, 102 leave three.
  EXPECT_EQ(f.value("lumetta_flow_grain_age_seconds"), c.read);  // one age per grain read
}

// From 101 to 105 the grains 102, 103 and 104 are lost. Late begins at exactly two periods:
// 40,000,000 ns counts, 39,999,999 ns does not. From 101 to 701 is 600 grains, or 12 s, past the
// limit of ten, so no loss is counted. A short step back, 101 to 100, is a repeat and is not
// counted as read, while 100001 to 5 is a new start whose grains are.
INSTANTIATE_TEST_SUITE_P(
    Cases, GrainCountTest,
    ::testing::Values(GrainCase{"InOrderOnTime", {100, 101, 102, 103}, 5'000'000, 4, 0, 0},
                      GrainCase{"AGapIsLost", {100, 101, 105, 106}, 5'000'000, 4, 3, 0},
                      GrainCase{"TwoPeriodsOrMoreIsLate", {100, 101, 102}, 2 * kGrainNs, 3, 0, 3},
                      GrainCase{"JustUnderTwoPeriodsIsNotLate", {100, 101}, 2 * kGrainNs - 1, 2, 0, 0},
                      GrainCase{"AGrainReadAgainIsNotCounted", {100, 101, 101, 100, 102}, 0, 3, 0, 0},
                      // Ten seconds at 50/1 is 500 grains: a longer jump is a new start.
                      GrainCase{"AJumpBeyondTenSecondsIsARestartNotALoss", {100, 101, 701, 702}, 0, 4, 0, 0},
                      GrainCase{"AClockSetFarBackStartsAfresh", {100000, 100001, 5, 6}, 0, 4, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlowMonitor, BlackPictureRaisesTheSeriesAndLogsStartAndEnd) {
  MonitorFixture f(MediaKind::Video);
  const Picture black(64), grey(500);
  std::uint64_t index = 100;
  for (int i = 0; i <= 110; ++i) {  // 2.2 s of black
    // Alternating 64 with 64, 65 or 66 keeps the picture black but changes it every few grains, so
    // the frozen alarm stays off and only black can be raised.
    f.monitor->ObserveVideo((i % 2 ? black : Picture(64 + (i % 3))).frame(index++));
    f.clock.Advance(20ms);
  }
  EXPECT_EQ(f.value("lumetta_flow_alarm", {{"alarm", "black"}}), 1);
  EXPECT_EQ(f.value("lumetta_flow_alarm", {{"alarm", "frozen"}}), 0);
  f.clock.Advance(400ms);
  f.monitor->ObserveVideo(grey.frame(index++));
  EXPECT_EQ(f.value("lumetta_flow_alarm", {{"alarm", "black"}}), 0);
  ASSERT_EQ(f.lines.size(), 2u) << ::testing::PrintToString(f.lines);
  EXPECT_EQ(f.lines[0], "alarm: /dev/shm/d v-1 Cam 1: black started");
  // The grey grain comes at 2220 + 400 = 2620 ms. The duration runs from when the alarm was
  // raised, about 2 s in, giving some 620 ms, printed in tenths as 600ms; counted from the first
  // black grain it would be 2.6s.
  EXPECT_EQ(f.lines[1], "alarm: /dev/shm/d v-1 Cam 1: black ended after 600ms");
}

TEST(FlowMonitor, AnInvalidGrainIsCountedAndJudgesNothing) {
  MonitorFixture f(MediaKind::Video);
  const Picture black(64);
  // 150 identical black grains are 3 s, longer than the run that raises black in the test above,
  // so only the invalid mark keeps both alarms off.
  for (std::uint64_t i = 0; i < 150; ++i) {
    playback::VideoFrame frame = black.frame(100 + i);
    frame.Invalid = true;
    f.monitor->ObserveVideo(frame);
    f.clock.Advance(20ms);
  }
  EXPECT_EQ(f.value("lumetta_flow_grains_invalid_total"), 150);
  EXPECT_EQ(f.value("lumetta_flow_alarm", {{"alarm", "black"}}), 0);
  EXPECT_EQ(f.value("lumetta_flow_alarm", {{"alarm", "frozen"}}), 0);
}

// Audio: 480 samples a batch (10 ms at 48 kHz) of a constant per channel.
struct Batch {
  Batch(std::vector<float> levels) : data(levels.size()) {
    for (std::size_t c = 0; c < levels.size(); ++c) {
      data[c].assign(480, levels[c]);
      // Every other sample is negated, so a channel's peak and RMS are both exactly its level and
      // one number serves to check the two.
      for (std::size_t i = 1; i < 480; i += 2) data[c][i] = -levels[c];
    }
  }
  playback::AudioFrame frame(std::uint64_t index) const {
    playback::AudioFrame f;
    // The index of the batch's first sample, so the batch that follows without a gap has an index
    // 480 higher.
    f.Index = index;
    f.SampleCount = 480;
    f.Channels = data.size();
    f.SampleRateNumerator = 48000;
    f.SampleRateDenominator = 1;
    for (const auto& ch : data)
      f.Samples.emplace_back(reinterpret_cast<const std::uint8_t*>(ch.data()), ch.size() * 4);
    return f;
  }
  std::vector<std::vector<float>> data;
};

struct AgeSum {
  double sum = 0;
  std::uint64_t count = 0;
};

// The flow's age histogram, found by family name since the lookup by value gives only its count.
// Returns a sum of -1 and a count of 0 unless there is exactly one series, so a missing one fails
// the checks.
AgeSum grainAgeOf(prometheus::Registry& registry) {
  for (const prometheus::MetricFamily& fam : registry.Collect()) {
    if (fam.name != "lumetta_flow_grain_age_seconds" || fam.metric.size() != 1) continue;
    return {fam.metric[0].histogram.sample_sum, fam.metric[0].histogram.sample_count};
  }
  return {-1, 0};
}

// The age of a grain, or of an audio batch's newest sample, in seconds; one read before its time
// is counted as early and observed as 0, so the histogram's sum never goes down.
TEST(FlowMonitor, GrainAgeInSecondsWithEarlyReadsCountedApart) {
  // A batch from sample 48000 (1 s at 48 kHz) of 480 samples: its newest is sample 48479.
  const std::int64_t newestOfBatchAt48000 = 1'000'000'000 + 479 * 1'000'000'000LL / 48'000;
  struct Case {
    const char* name;
    MediaKind media;
    std::int64_t readAtNs;  // the media clock when the grain or batch is read
    double sum;
    double early;
  };
  // The audio batch starts at 1 s and its newest sample is due at 1.009979 s. Read 5 ms before
  // that, at 1.004979 s, its first sample is already past, yet the batch is early: the newest
  // sample decides.
  const Case cases[] = {
      {"video 30 ms after its time", MediaKind::Video, 100 * kGrainNs + 30'000'000, 0.030, 0},
      {"video at its time", MediaKind::Video, 100 * kGrainNs, 0, 0},
      {"video 5 ms before its time", MediaKind::Video, 100 * kGrainNs - 5'000'000, 0, 1},
      {"audio 4 ms after its newest sample", MediaKind::Audio, newestOfBatchAt48000 + 4'000'000, 0.004, 0},
      {"audio after its first sample, before its newest", MediaKind::Audio, newestOfBatchAt48000 - 5'000'000,
       0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MonitorFixture f(c.media);
    f.mediaNow = c.readAtNs;
    if (c.media == MediaKind::Video) {
      f.monitor->ObserveVideo(Picture(500).frame(100));
    } else {
      f.monitor->ObserveAudio(Batch({0.5f, 0.5f}).frame(48'000));
    }
    const AgeSum age = grainAgeOf(*f.registry);
    // An early read is still observed, with age 0, so the count is 1 in every case.
    EXPECT_EQ(age.count, 1u);
    // The tolerance of a microsecond covers the nanosecond fraction that the integer division
    // drops.
    EXPECT_NEAR(age.sum, c.sum, 1e-6);
    EXPECT_EQ(f.value("lumetta_flow_grains_early_total"), c.early);
  }
}

TEST(FlowMonitor, LevelsArePublishedPerChannelOverEachSecond) {
  MonitorFixture f(MediaKind::Audio);
  const Batch loud({0.5f, 0.001f});
  std::uint64_t index = 48'000;
  // The first batch comes at 0 ms and the hundredth at 990 ms, so no batch has yet closed the
  // second. The clock then stands at 1000 ms, but levels are published only when the next batch
  // arrives.
  for (int i = 0; i < 100; ++i) {
    f.monitor->ObserveAudio(loud.frame(index));
    index += 480;
    f.clock.Advance(10ms);
  }
  EXPECT_FALSE(f.value("lumetta_audio_peak_dbfs", {{"channel", "0"}})) << "published before a second passed";
  f.monitor->ObserveAudio(loud.frame(index));
  EXPECT_NEAR(*f.value("lumetta_audio_peak_dbfs", {{"channel", "0"}}), 20 * std::log10(0.5), 1e-4);
  EXPECT_NEAR(*f.value("lumetta_audio_rms_dbfs", {{"channel", "0"}}), 20 * std::log10(0.5), 1e-4);
  EXPECT_NEAR(*f.value("lumetta_audio_peak_dbfs", {{"channel", "1"}}), -60, 1e-3);
  // Samples are counted per channel: 101 batches of 480 make 48480, not twice that for two
  // channels.
  EXPECT_EQ(f.value("lumetta_flow_samples_read_total"), 101 * 480);
  EXPECT_EQ(f.value("lumetta_flow_samples_lost_total"), 0);
}

TEST(FlowMonitor, SilenceOnEveryChannelAlarmsAndDigitalSilenceReadsTheFloor) {
  MonitorFixture f(MediaKind::Audio);
  const Batch quiet({0.0f, 0.0005f});  // -inf and -66 dBFS
  std::uint64_t index = 0;
  for (int i = 0; i <= 210; ++i) {
    f.monitor->ObserveAudio(quiet.frame(index));
    // After batch 50 the index moves on by 960 instead of 480, which leaves 480 samples lost. The
    // silence alarm must still be raised, and logged once, in spite of the gap.
    index += i == 50 ? 960 : 480;  // one batch skipped
    f.clock.Advance(10ms);
  }
  EXPECT_EQ(f.value("lumetta_flow_alarm", {{"alarm", "silence"}}), 1);
  // A channel of zeros has no finite level in decibels, so the series shows the floor of -120.
  EXPECT_EQ(f.value("lumetta_audio_peak_dbfs", {{"channel", "0"}}), -120);
  EXPECT_EQ(f.value("lumetta_flow_samples_lost_total"), 480);
  EXPECT_EQ(f.lines, std::vector<std::string>{"alarm: /dev/shm/d a-1 Cam 1: silence started"});
}

TEST(FlowMonitor, OneLoudChannelIsNotSilence) {
  MonitorFixture f(MediaKind::Audio);
  // Channel 0 is digital silence and channel 1 is at -20 dBFS. The 3 s are longer than the run
  // that raises silence above, so the loud channel alone holds the alarm off.
  const Batch mixed({0.0f, 0.1f});
  for (int i = 0; i <= 300; ++i) {
    f.monitor->ObserveAudio(mixed.frame(480 * static_cast<std::uint64_t>(i)));
    f.clock.Advance(10ms);
  }
  EXPECT_EQ(f.value("lumetta_flow_alarm", {{"alarm", "silence"}}), 0);
}

TEST(FlowMonitor, ReaderStatesAndErrorsAreSeries) {
  MonitorFixture f(MediaKind::Video);
  playback::Status s;
  s.State = playback::StateConnecting;
  f.monitor->ObserveStatus(s);
  EXPECT_EQ(f.value("lumetta_flow_reader_up"), 0);
  s.State = playback::StateReconnecting;
  s.Err = base::NewError("open video: flow invalid");
  f.monitor->ObserveStatus(s);
  EXPECT_EQ(f.value("lumetta_flow_reconnects_total"), 1);
  EXPECT_EQ(f.value("lumetta_flow_error_info", {{"error", "open video: flow invalid"}}), 1);
  // The same state without an error must not add to the reconnects; only the failure before it
  // did.
  s.Err = {};
  f.monitor->ObserveStatus(s);  // the attempt starting: not another failure
  EXPECT_EQ(f.value("lumetta_flow_reconnects_total"), 1);
  s.State = playback::StatePlaying;
  f.monitor->ObserveStatus(s);
  EXPECT_EQ(f.value("lumetta_flow_reader_up"), 1);
  // No error label is given, so this holds only if the flow has no error series at all.
  EXPECT_FALSE(f.value("lumetta_flow_error_info"));
}

TEST(FlowMonitor, TheListingsErrorComesBeforeTheReaders) {
  MonitorFixture f(MediaKind::Video);
  playback::Status s;
  s.State = playback::StateReconnecting;
  s.Err = base::NewError("read failed");
  f.monitor->ObserveStatus(s);
  f.monitor->ObserveListing(true, "flow record truncated");
  EXPECT_EQ(f.value("lumetta_flow_error_info", {{"error", "flow record truncated"}}), 1);
  EXPECT_FALSE(f.value("lumetta_flow_error_info", {{"error", "read failed"}}));
  // An empty text clears the listing's error, and the reader's own, kept meanwhile, shows again
  // without a new status.
  f.monitor->ObserveListing(false, "");
  EXPECT_EQ(f.value("lumetta_flow_error_info", {{"error", "read failed"}}), 1);
  EXPECT_EQ(f.value("lumetta_flow_writer_live"), 0);
}

TEST(FlowMonitor, RetiredMonitorsLeaveNoSeriesAndIgnoreLateFrames) {
  MonitorFixture f(MediaKind::Video);
  const Picture grey(500);
  f.monitor->ObserveVideo(grey.frame(1));
  f.monitor->ObserveListing(true, "some error");
  // Makes sure there was something to remove; otherwise the zero after Retire would prove nothing.
  ASSERT_GT(testing::SeriesOfFlow(*f.registry, "v-1"), 0u);
  f.monitor->Retire();
  EXPECT_EQ(testing::SeriesOfFlow(*f.registry, "v-1"), 0u);
  // Late calls must not bring the removed series back, since nothing would remove them a second
  // time.
  f.monitor->ObserveVideo(grey.frame(2));  // a reader that had not stopped yet
  f.monitor->ObserveListing(false, "other");
  f.monitor->Tick();
  EXPECT_EQ(testing::SeriesOfFlow(*f.registry, "v-1"), 0u);
}

TEST(AlarmLine, NamesTheFlowAndRoundsToTenths) {
  const FlowIdentity flow{"/dev/shm/mxl", "abc", "", MediaKind::Audio};
  EXPECT_EQ(AlarmLine(flow, AlarmChange{AlarmKind::Silence, true, {}}),
            "alarm: /dev/shm/mxl abc -: silence started");
  EXPECT_EQ(AlarmLine(flow, AlarmChange{AlarmKind::Silence, false, 12'449ms}),
            "alarm: /dev/shm/mxl abc -: silence ended after 12.4s");
  // 61.08 s becomes 1m1.1s, so tenths are rounded to the nearest and not cut off, and minutes are
  // split out from 60 s on.
  EXPECT_EQ(AlarmLine(flow, AlarmChange{AlarmKind::Gone, false, 61'080ms}),
            "alarm: /dev/shm/mxl abc -: gone ended after 1m1.1s");
}

}  // namespace
}  // namespace lumetta::probe
