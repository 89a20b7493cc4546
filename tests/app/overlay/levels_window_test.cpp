// The "Levels" window: where a level sits on the scale and what the window says.
#include "app/overlay/levels_window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "overlay_harness.hpp"

namespace lumetta::app {
namespace {

using ::testing::Contains;

// The scale is linear in decibels, (dB + 60) / 60, and held between 0 and 1: -6 gives 54 / 60 =
// 0.9, while 3 stays at 1. NaN needs its own check because it fails every ordered comparison and
// could slip past a plain clamp.
TEST(MeterScale, SixtyDecibelsFromTheBottomToFullScale) {
  EXPECT_EQ(meterFraction(playback::kSilenceDb), 0.0f);
  EXPECT_EQ(meterFraction(-80), 0.0f);
  EXPECT_EQ(meterFraction(-60), 0.0f);
  EXPECT_FLOAT_EQ(meterFraction(-30), 0.5f);
  EXPECT_FLOAT_EQ(meterFraction(-6), 0.9f);
  EXPECT_EQ(meterFraction(0), 1.0f);
  EXPECT_EQ(meterFraction(3), 1.0f);
  EXPECT_EQ(meterFraction(std::nan("")), 0.0f);
  EXPECT_EQ(levelText(playback::kSilenceDb), "-inf");
  EXPECT_EQ(levelText(-12.04), "-12.0");
}

class LevelsWindowTest : public testing::OverlayHarness {};

TEST_F(LevelsWindowTest, OneLinePerChannelWithClipMarks) {
  bool open = true;
  playback::LevelsSnapshot s;
  EXPECT_THAT(Frame([&] { DrawLevelsWindow(open, 1280, 720, s); }), Contains("No audio yet"));
  // The third channel keeps its defaults and must read -inf. The flow has more channels than are
  // metered, hence "first 3 of 70".
  s.channels = {{-12.04, -15.05, -12.04, false}, {0.0, -3.0, 0.0, true}, {}};
  s.flowChannels = 70;
  const auto lines = Frame([&] { DrawLevelsWindow(open, 1280, 720, s); });
  EXPECT_THAT(lines, Contains("first 3 of 70 channels"));
  EXPECT_THAT(lines, Contains("0 -12.0 -15.1"));
  EXPECT_THAT(lines, Contains("1   0.0  -3.0 CLIP"));
  EXPECT_THAT(lines, Contains("2  -inf  -inf"));
}

}  // namespace
}  // namespace lumetta::app
