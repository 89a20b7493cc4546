// The meter arithmetic: dBFS of known signals, the two-second peak hold and the clip mark.
#include "playback/level_meter.hpp"

#include <cmath>
#include <cstring>
#include <numbers>

#include <gtest/gtest.h>

namespace lumetta::playback {
namespace {

using namespace std::chrono_literals;

std::vector<float> sine(double amplitude, double hz, std::size_t n, double rate = 48000) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
  return v;
}

Bytes bytesOf(const std::vector<float>& v) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * 4);
}

TEST(MeasureChannel, DbfsOfKnownSignals) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    double peakDb, rmsDb;
  };
  std::vector<float> dc(480, -0.5f);
  std::vector<float> withNan(480, 0.0f);
  withNan[100] = std::nanf("");
  const std::vector<Case> cases{
      // A full-scale sine: 0 dBFS peak, RMS 1/√2 = −3.01 dB.
      {"full-scale 1 kHz", sine(1.0, 1000, 4800), 0.0, -3.0103},
      // The test tone: 0.25 is −12.04 dBFS peak, −15.05 dBFS RMS.
      {"-12 dBFS 1 kHz", sine(0.25, 1000, 4800), -12.0412, -15.0515},
      {"-40 dBFS 997 Hz", sine(0.01, 997, 48000), -40.0, -43.0103},
      {"DC", dc, -6.0206, -6.0206},
      {"silence", std::vector<float>(480, 0.0f), kSilenceDb, kSilenceDb},
      // A sample a broken writer left as NaN counts as full scale.
      {"NaN", withNan, 0.0, -26.8124},  // one full-scale sample in 480: 10·log10(1/480)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BatchLevel l = MeasureChannel(bytesOf(c.samples), c.samples.size());
    if (std::isinf(c.peakDb)) {
      EXPECT_EQ(l.peakDb, kSilenceDb);
      EXPECT_EQ(l.rmsDb, kSilenceDb);
    } else {
      EXPECT_NEAR(l.peakDb, c.peakDb, 0.01);
      EXPECT_NEAR(l.rmsDb, c.rmsDb, 0.01);
    }
  }
  // A short payload is measured only as far as it goes; none at all is silence.
  const std::vector<float> loud = sine(1.0, 1000, 48);
  EXPECT_NEAR(MeasureChannel(bytesOf(loud).first(8), 48).peakDb, LinearToDb(std::fabs(loud[1])), 1e-9);
  EXPECT_EQ(MeasureChannel({}, 48).peakDb, kSilenceDb);
}

TEST(LevelMeter, PeakHoldLastsTwoSecondsAndClipIsMarked) {
  LevelMeter m;
  const base::SteadyTime t0{};
  auto observe = [&](double peak, std::chrono::milliseconds at) {
    const BatchLevel b{peak, peak - 3};
    m.Observe(std::span(&b, 1), 1, t0 + at);
    return m.State().channels.at(0);
  };
  struct Step {
    double peak;
    std::chrono::milliseconds at;
    double hold;
    bool clipped;
  };
  const std::vector<Step> steps{
      {-20, 0ms, -20, false},     {-6, 100ms, -6, false},     // a higher peak takes the hold at once
      {-30, 1000ms, -6, false},                               // held
      {-30, 2099ms, -6, false},                               // still within two seconds of -6
      {-30, 2100ms, -30, false},                              // expired: falls to the current peak
      {-0.1, 2200ms, -0.1, true},                             // at the clip threshold
      {-12, 3000ms, -0.1, true},                              // the mark stays with the hold
      {-12, 4199ms, -0.1, true},  {-12, 4200ms, -12, false},  // two seconds after the last clip
      {0.5, 4300ms, 0.5, true},                               // above full scale (writers do not clamp)
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at.count());
    const ChannelLevel ch = observe(s.peak, s.at);
    EXPECT_EQ(ch.peakDb, s.peak);
    EXPECT_EQ(ch.rmsDb, s.peak - 3);
    EXPECT_EQ(ch.holdDb, s.hold);
    EXPECT_EQ(ch.clipped, s.clipped);
  }
  EXPECT_EQ(m.State().batches, steps.size());
  EXPECT_EQ(m.State().measuredAt, t0 + 4300ms);
}

TEST(LevelStore, MetersEveryChannelUpToSixtyFour) {
  base::FakeClock clock;
  LevelStore store(clock);
  std::vector<std::vector<float>> data;
  AudioFrame f;
  f.SampleCount = 480;
  f.Channels = 70;
  for (std::size_t c = 0; c < 70; ++c) data.push_back(sine(c == 3 ? 1.0 : 0.25, 1000, 480));
  for (auto& d : data) f.Samples.push_back(bytesOf(d));
  EXPECT_TRUE(store.Snapshot().channels.empty());
  store.ObserveAudio(f);
  const LevelsSnapshot s = store.Snapshot();
  ASSERT_EQ(s.channels.size(), kMaxMeteredChannels);
  EXPECT_EQ(s.flowChannels, 70u);
  EXPECT_NEAR(s.channels[0].peakDb, -12.04, 0.05);
  EXPECT_TRUE(s.channels[3].clipped);
  EXPECT_FALSE(s.channels[4].clipped);

  // A batch that lies about its channels is measured only as far as its buffers go.
  f.Channels = 3;
  f.Samples.resize(2);
  store.ObserveAudio(f);
  EXPECT_EQ(store.Snapshot().channels.size(), 2u);
}

}  // namespace
}  // namespace lumetta::playback
