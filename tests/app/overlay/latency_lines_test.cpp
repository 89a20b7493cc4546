// The Stats window's latency line: the figures in milliseconds and grain periods.
#include "app/overlay/latency.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "overlay_harness.hpp"

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;

TEST(LatencyText, MillisecondsAndGrains) {
  EXPECT_EQ(latencyText("video", base::Duration(45ms), base::Duration(20ms)), "video 45.0 ms (2.2 grains)");
  EXPECT_EQ(latencyText("audio", base::Duration(62500us), base::Duration(40ms)),
            "audio 62.5 ms (1.6 grains)");
  // Without video the grain period is a 50 Hz grain's.
  EXPECT_EQ(latencyText("audio", base::Duration(100ms), std::nullopt), "audio 100.0 ms (5.0 grains)");
  EXPECT_EQ(latencyText("video", std::nullopt, base::Duration(20ms)), "");
  // A writer whose clock runs ahead of this host's: shown as it is, a diagnosis in itself.
  EXPECT_EQ(latencyText("video", base::Duration(-18500us), base::Duration(40ms)),
            "video -18.5 ms (-0.5 grains)");
}

class LatencyLinesTest : public testing::OverlayHarness {};

TEST_F(LatencyLinesTest, DrawnWhenThereIsAFigure) {
  playback::LatencySnapshot l;
  auto draw = [&] {
    return Frame([&] {
      ImGui::Begin("latency test");
      DrawLatencyLines(l);
      ImGui::End();
    });
  };
  EXPECT_THAT(draw(), ::testing::Not(Contains(::testing::HasSubstr("Latency"))));
  l.video = 45ms;
  l.audio = 130ms;
  l.grainPeriod = 20ms;
  const auto lines = draw();
  EXPECT_THAT(lines, Contains("Latency video: 45.0 ms (2.2 grains)"));
  EXPECT_THAT(lines, Contains("Latency audio: 130.0 ms (6.5 grains)"));
}

}  // namespace
}  // namespace lumetta::app
