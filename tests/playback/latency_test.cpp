// Latency figures on an injected media clock: the grain's age when the frame loop took it, the audio
// latency to the device, and how both are graded in grain periods.
#include "playback/latency.hpp"

#include <gtest/gtest.h>

namespace lumetta::playback {
namespace {

using namespace std::chrono_literals;

TEST(GradeLatency, InGrainPeriods) {
  const struct {
    base::Duration latency, period;
    LatencyGrade grade;
  } cases[] = {
      {0ms, 20ms, LatencyGrade::Good},        {39ms, 20ms, LatencyGrade::Good},
      {40ms, 20ms, LatencyGrade::Late},       {99ms, 20ms, LatencyGrade::Late},
      {100ms, 20ms, LatencyGrade::FarBehind}, {2s, 20ms, LatencyGrade::FarBehind},
      {-5ms, 20ms, LatencyGrade::Good},       {79ms, 40ms, LatencyGrade::Good},
      {80ms, 40ms, LatencyGrade::Late},       {1s, 0ms, LatencyGrade::Good},  // no period: no judgement
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.latency.count() << " / " << c.period.count());
    EXPECT_EQ(GradeLatency(c.latency, c.period), c.grade);
  }
}

TEST(IndexTimestamp, RoundsToNearestAndRefusesUnusableRates) {
  EXPECT_EQ(IndexTimestamp(1, 30000, 1001), 33'366'667);
  EXPECT_EQ(IndexTimestamp(3, 30000, 1001), 100'100'000);
  EXPECT_EQ(IndexTimestamp(48000, 48000, 1), 1'000'000'000);
  EXPECT_FALSE(IndexTimestamp(1, 0, 1));
  EXPECT_FALSE(IndexTimestamp(1, 50, 0));
  EXPECT_FALSE(IndexTimestamp(UINT64_MAX, 1, 1));
  // Products beyond 128 bits (a lying index, an absurd rate) give no timestamp, not a wrapped one.
  EXPECT_FALSE(IndexTimestamp(UINT64_MAX, 1, INT64_MAX));
  EXPECT_FALSE(IndexTimestamp(std::uint64_t{1} << 40, 1, std::int64_t{1} << 60));
}

TEST(LatencyStore, AGrainPeriodTooLongForTheDurationTypeRecordsNothing) {
  auto store = std::make_shared<LatencyStore>([] { return std::int64_t{5'000'000'000}; });
  VideoFrame f;
  f.Index = 0;
  f.FrameRateNumerator = 1;
  f.FrameRateDenominator = 10'000'000'000;  // one grain every 317 years
  store->ObserveVideoTaken(f);
  EXPECT_FALSE(store->Snapshot().video);
  EXPECT_FALSE(store->Snapshot().grainPeriod);
}

class fakeSinks final : public VideoSink, public AudioSink {
 public:
  base::Error ConsumeVideo(const base::Token&, const VideoFrame&) override { return fail; }
  base::Error ConsumeAudio(const base::Token&, const AudioFrame&) override { return fail; }
  base::Error fail;
};

TEST(LatencyStore, AgesAtHandOverAndTheQueueAhead) {
  std::int64_t now = 0;
  auto store = std::make_shared<LatencyStore>([&] { return now; });
  auto down = std::make_shared<fakeSinks>();
  VideoLatencySink video(store, down);
  AudioLatencySink audio(store, down, [] { return base::Duration(30ms); });
  EXPECT_FALSE(store->Snapshot().video);

  VideoFrame f;
  f.Index = 500;  // 10 s at 50/1
  f.FrameRateNumerator = 50;
  f.FrameRateDenominator = 1;
  now = 10'045'000'000;
  ASSERT_FALSE(video.ConsumeVideo(base::Token(), f));
  LatencySnapshot s = store->Snapshot();
  EXPECT_EQ(s.video, base::Duration(45ms));
  EXPECT_EQ(s.grainPeriod, base::Duration(20ms));

  AudioFrame b;
  b.Index = 480'000;  // 10 s at 48 kHz
  b.SampleRateNumerator = 48000;
  b.SampleRateDenominator = 1;
  now = 10'012'000'000;
  ASSERT_FALSE(audio.ConsumeAudio(base::Token(), b));
  EXPECT_EQ(store->Snapshot().audio, base::Duration(42ms)) << "12 ms old when queued, 30 ms ahead of it";

  // A grain taken before its time stamp (its writer's clock ahead of ours) keeps its negative age.
  now = 10'000'000'000 - 18'500'000;
  ASSERT_FALSE(video.ConsumeVideo(base::Token(), f));
  EXPECT_EQ(store->Snapshot().video, base::Duration(-18500us));
  now = 10'045'000'000;
  ASSERT_FALSE(video.ConsumeVideo(base::Token(), f));

  // A hand-off that failed, or an invalid grain, leaves the figures as they were.
  down->fail = base::NewError("bridge closed");
  now = 20'000'000'000;
  EXPECT_TRUE(video.ConsumeVideo(base::Token(), f));
  EXPECT_TRUE(audio.ConsumeAudio(base::Token(), b));
  down->fail = {};
  f.Invalid = true;
  EXPECT_FALSE(video.ConsumeVideo(base::Token(), f));
  EXPECT_EQ(store->Snapshot().video, base::Duration(45ms));
  EXPECT_EQ(store->Snapshot().audio, base::Duration(42ms));
}

}  // namespace
}  // namespace lumetta::playback
