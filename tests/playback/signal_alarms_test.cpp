// The alarm detectors on an injected clock: when each starts and ends, what is logged, and when a
// tag stops being shown because its feed went quiet.
#include "playback/level_meter.hpp"
#include "playback/signal_alarms.hpp"

#include <cstring>

#include <gtest/gtest.h>

namespace lumetta::playback {
namespace {

using namespace std::chrono_literals;

TEST(HeldCondition, StartsAfterTwoSecondsAndEndsAtOnce) {
  HeldCondition c;
  const base::SteadyTime t0{};
  using C = HeldCondition::Change;
  struct Step {
    bool holds;
    std::chrono::milliseconds at;
    C change;
    bool active;
  };
  const std::vector<Step> steps{
      {true, 0ms, C::None, false},      {true, 1999ms, C::None, false},   {true, 2000ms, C::Started, true},
      {true, 5000ms, C::None, true},    {false, 5020ms, C::Ended, false}, {false, 6000ms, C::None, false},
      {true, 6100ms, C::None, false},  // starts counting afresh
      {false, 7000ms, C::None, false},  {true, 7100ms, C::None, false},   {true, 9099ms, C::None, false},
      {true, 9100ms, C::Started, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at.count());
    EXPECT_EQ(c.Observe(s.holds, t0 + s.at), s.change);
    EXPECT_EQ(c.Active(), s.active);
  }
}

// A v210 frame of w × h whose every group is Cb Y Cr | Y Cb Y ... with luma y and the first word
// of group `mark` changed, so two marks give two different pictures.
struct frame {
  frame(std::uint32_t w, std::uint32_t h, std::uint32_t y, std::uint32_t mark = 0) {
    stride = (w + 47) / 48 * 128;
    bytes.assign(std::size_t{stride} * h, 0);
    const std::uint32_t a = 512u | (y << 10) | (512u << 20), b = y | (512u << 10) | (y << 20);
    for (std::size_t at = 0; at + 16 <= bytes.size(); at += 16) {
      const std::uint32_t g[4] = {a, b, a, b};
      std::memcpy(bytes.data() + at, g, 16);
    }
    // Every sampled group changes with the mark (the box of a real picture moves through them).
    for (std::size_t at = 0; at + 16 <= bytes.size(); at += 16)
      bytes[at + 15] = static_cast<std::uint8_t>(mark);
    f.Width = w;
    f.Height = h;
    f.Stride = stride;
    f.Size = static_cast<std::uint32_t>(bytes.size());
    f.Payload = Bytes(bytes.data(), bytes.size());
  }
  std::uint32_t stride;
  std::vector<std::uint8_t> bytes;
  VideoFrame f;
};

TEST(SamplePicture, LumaAndAHashThatFollowsThePicture) {
  EXPECT_NEAR(SamplePicture(frame(192, 108, 64).f).meanLuma, 0.0, 1e-9);
  EXPECT_NEAR(SamplePicture(frame(192, 108, 940).f).meanLuma, 1.0, 1e-9);
  EXPECT_NEAR(SamplePicture(frame(1920, 1080, 502).f).meanLuma, 0.5, 1e-9);
  EXPECT_NEAR(SamplePicture(frame(2, 1, 4).f).meanLuma, 0.0, 1e-9) << "below black counts as black";
  EXPECT_EQ(SamplePicture(frame(64, 8, 300, 1).f).hash, SamplePicture(frame(64, 8, 300, 1).f).hash);
  EXPECT_NE(SamplePicture(frame(64, 8, 300, 1).f).hash, SamplePicture(frame(64, 8, 300, 2).f).hash);
  // A geometry that does not add up is not judged at all.
  frame lying(64, 8, 300);
  lying.f.Height = 9;
  EXPECT_FALSE(SamplePicture(lying.f).valid);
  frame narrow(64, 8, 300);
  narrow.f.Stride = 16;
  EXPECT_FALSE(SamplePicture(narrow.f).valid);
  EXPECT_FALSE(SamplePicture(VideoFrame{}).valid);
}

class AlarmStoreTest : public ::testing::Test {
 protected:
  base::FakeClock clock;
  std::vector<std::string> logged;
  AlarmStore alarms{clock, [this](const std::string& l) { logged.push_back(l); }};
  void step(std::chrono::milliseconds d) { clock.Advance(d); }
};

TEST_F(AlarmStoreTest, SilenceStartsAndEndsWithOneLineEach) {
  for (int i = 0; i < 210; ++i) {  // 2.1 s of silent 10 ms batches
    alarms.ObserveAudioBatch(true);
    step(10ms);
  }
  EXPECT_TRUE(alarms.Snapshot().silence);
  EXPECT_EQ(logged, (std::vector<std::string>{"alarm: silence (every channel below -60 dBFS for 2s)"}));
  alarms.ObserveAudioBatch(false);
  EXPECT_FALSE(alarms.Snapshot().silence);
  alarms.ObserveAudioBatch(false);
  EXPECT_EQ(logged.back(), "alarm: silence ended");
  EXPECT_EQ(logged.size(), 2u);
}

TEST_F(AlarmStoreTest, FrozenAndBlackFromThePicturesAndTheTagLeavesWithTheFeed) {
  frame a(192, 108, 500, 1), b(192, 108, 500, 2), black(192, 108, 64);
  // A moving picture: no alarm however long.
  for (int i = 0; i < 150; ++i) {
    alarms.ObserveVideo((i % 2 ? a : b).f);
    step(20ms);
  }
  EXPECT_FALSE(alarms.Snapshot().frozen);
  // The same picture for 2 s.
  for (int i = 0; i <= 100; ++i) {
    alarms.ObserveVideo(a.f);
    step(20ms);
  }
  AlarmsSnapshot s = alarms.Snapshot();
  EXPECT_TRUE(s.frozen);
  EXPECT_FALSE(s.black);
  // Invalid grains are not judged: they neither freeze nor thaw the picture.
  VideoFrame invalid = b.f;
  invalid.Invalid = true;
  alarms.ObserveVideo(invalid);
  EXPECT_TRUE(alarms.Snapshot().frozen);
  // The feed stops: the tag goes after a second, with no line (the alarm itself has not ended).
  step(1000ms);
  EXPECT_FALSE(alarms.Snapshot().frozen);
  // Black, and a black picture also does not change (counted from the second black grain, the
  // first that equals the one before).
  for (int i = 0; i <= 101; ++i) {
    alarms.ObserveVideo(black.f);
    step(20ms);
  }
  s = alarms.Snapshot();
  EXPECT_TRUE(s.black);
  EXPECT_TRUE(s.frozen);
  alarms.ObserveVideo(a.f);
  s = alarms.Snapshot();
  EXPECT_FALSE(s.black);
  EXPECT_FALSE(s.frozen);
  EXPECT_EQ(logged, (std::vector<std::string>{"alarm: frozen picture (unchanged for 2s)",
                                              "alarm: frozen picture ended",
                                              "alarm: black picture (mean luma below 5% for 2s)",
                                              "alarm: frozen picture (unchanged for 2s)",
                                              "alarm: frozen picture ended", "alarm: black picture ended"}));
}

}  // namespace
}  // namespace lumetta::playback

namespace lumetta::playback {
namespace {

// The command line's thresholds: what raises the alarms and what their lines say.
TEST(AlarmStoreThresholds, HoldLevelsAndLinesFollowTheThresholds) {
  using namespace std::chrono_literals;
  base::FakeClock clock;
  std::vector<std::string> logged;
  AlarmThresholds t;
  t.holdFor = 500ms;
  t.silenceDb = -40;
  t.blackLuma = 0.25;
  AlarmStore alarms(
      clock, [&](const std::string& l) { logged.push_back(l); }, t);
  frame grey(192, 108, 200, 1), grey2(192, 108, 200, 2);  // luma about 16 %: black below 25 %
  for (int i = 0; i <= 26; ++i) {
    alarms.ObserveVideo((i % 2 ? grey : grey2).f);
    alarms.ObserveAudioBatch(true);
    clock.Advance(20ms);
  }
  const AlarmsSnapshot s = alarms.Snapshot();
  EXPECT_TRUE(s.black);
  EXPECT_TRUE(s.silence);
  EXPECT_FALSE(s.frozen);
  EXPECT_EQ(logged, (std::vector<std::string>{"alarm: black picture (mean luma below 25% for 500ms)",
                                              "alarm: silence (every channel below -40 dBFS for 500ms)"}));
}

TEST(LevelStoreThresholds, SilenceIsBelowTheGivenLevel) {
  base::FakeClock clock;
  LevelStore atForty(clock, -40), atSixty(clock);
  std::vector<float> samples(480, 0.005f);  // -46 dBFS
  AudioFrame batch;
  batch.SampleCount = samples.size();
  batch.Channels = 1;
  batch.Samples = {Bytes(reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size() * 4)};
  EXPECT_EQ(atForty.ObserveAudio(batch), true);
  EXPECT_EQ(atSixty.ObserveAudio(batch), false);
}

}  // namespace
}  // namespace lumetta::playback
