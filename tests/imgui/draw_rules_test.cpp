/*
 * Checks the arithmetic behind drawing the overlay, with no graphics device: mapping display
 * coordinates to the viewport, turning clip rectangles into scissors, converting floats to
 * integers, and sizing buffers. The functions are called directly with plain values, so each
 * expectation can be worked out by hand.
 */
#include "imgui/draw_rules.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace lumetta::imgui {

// GoogleTest finds this printer by argument-dependent lookup, so it must stay in Scissor's own
// namespace and outside the unnamed one.
void PrintTo(const Scissor& s, std::ostream* os) {
  *os << "Scissor{" << s.x << "," << s.y << " " << s.width << "x" << s.height << "}";
}

namespace {

// The scale is 2 / size and the translation -1 - pos * scale. For x: 2 / 800 = 0.0025 and -1 - 100
// * 0.0025 = -1.25.
TEST(PushConstants, MapDisplayOntoViewport) {
  const OverlayPushConstants pc = overlayPushConstants({100, 50}, {800, 600});
  EXPECT_FLOAT_EQ(pc.uScale[0], 0.0025f);
  EXPECT_FLOAT_EQ(pc.uScale[1], 0.0033333334f);
  EXPECT_FLOAT_EQ(pc.uTranslate[0], -1.25f);
  EXPECT_FLOAT_EQ(pc.uTranslate[1], -1.1666667f);

  // The display's corners land on the viewport's corners.
  for (auto [x, y, nx, ny] :
       {std::tuple{100.f, 50.f, -1.f, -1.f}, {900.f, 650.f, 1.f, 1.f}, {500.f, 350.f, 0.f, 0.f}}) {
    EXPECT_NEAR(x * pc.uScale[0] + pc.uTranslate[0], nx, 1e-6);
    EXPECT_NEAR(y * pc.uScale[1] + pc.uTranslate[1], ny, 1e-6);
  }
  const OverlayPushConstants origin = overlayPushConstants({0, 0}, {1280, 720});
  EXPECT_FLOAT_EQ(origin.uTranslate[0], -1.0f);
  EXPECT_FLOAT_EQ(origin.uTranslate[1], -1.0f);
}

// The display position is subtracted, the edges are truncated and then limited to the display. In
// the third case x runs from 50.5 to 300.9, giving 50 to 300 and a width of 250. An empty result
// is nullopt, not a scissor of zero size.
TEST(ClipScissor, Examples) {
  struct Case {
    ImVec2 pos, size;
    ImVec4 clip;
    std::optional<Scissor> want;
  };
  const Case cases[] = {
      {{0, 0}, {1280, 720}, {-5.5f, 10.7f, 300.9f, 2000.f}, Scissor{0, 10, 300, 710}},
      {{0, 0}, {1280, 720}, {0, 0, 1280, 720}, Scissor{0, 0, 1280, 720}},
      {{100, 50}, {800, 600}, {150.5f, 60.2f, 400.9f, 100.1f}, Scissor{50, 10, 250, 40}},
      // Wholly outside the display.
      {{0, 0}, {1280, 720}, {1300, 10, 1400, 100}, std::nullopt},
      {{0, 0}, {1280, 720}, {10, -200, 100, -1}, std::nullopt},
      // Zero width or height after clipping.
      {{0, 0}, {1280, 720}, {10, 10, 10.9f, 100}, std::nullopt},
      {{0, 0}, {1280, 720}, {10, 720, 100, 800}, std::nullopt},
      // Inverted rectangle.
      {{0, 0}, {1280, 720}, {200, 10, 100, 100}, std::nullopt},
      // Dear ImGui's "no clipping" rectangle of huge extent.
      {{0, 0}, {1280, 720}, {-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX}, Scissor{0, 0, 1280, 720}},
      {{0, 0}, {1280, 720}, {std::nanf(""), 0, 100, 100}, Scissor{0, 0, 100, 100}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clipScissor(c.pos, c.size, c.clip), c.want)
        << c.clip.x << "," << c.clip.y << "," << c.clip.z << "," << c.clip.w;
  }
}

// 2147483520 is the largest float below 2^31; the next float is 2^31 itself, which an int32_t
// cannot hold. The lower limit, -2^31, is exact as a float.
TEST(TruncToInt32, TruncatesTowardZeroAndSaturates) {
  EXPECT_EQ(truncToInt32(-5.5f), -5);
  EXPECT_EQ(truncToInt32(10.7f), 10);
  EXPECT_EQ(truncToInt32(-0.9f), 0);
  EXPECT_EQ(truncToInt32(3e9f), 2147483520);
  EXPECT_EQ(truncToInt32(-3e9f), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(truncToInt32(std::numeric_limits<float>::infinity()), 2147483520);
}

// Capacity changes only when the need exceeds it, and then becomes twice the need, not twice the
// old capacity: 8,193 indices take 16,386 bytes, so 16,384 grows to 32,772.
TEST(GrownCapacity, TwiceTheNeedOnlyWhenShort) {
  struct Case {
    uint64_t current, need, want;
  };
  const Case cases[] = {
      {65536, 10'000 * kVertexStride, 400'000},  // 10,000 vertices
      {400'000, 400'000, 400'000},               // exactly full: no growth
      {400'000, 400'001, 800'002},
      {400'000, 1000, 400'000},           // never shrinks
      {16384, 8192 * kIndexSize, 16384},  // 8,192 indices fit
      {16384, 8193 * kIndexSize, 32772},  // 8,193 do not
      {0, 0, 0},
      {0, 20, 40},  // a buffer lost to a failed growth is made again
  };
  for (const Case& c : cases)
    EXPECT_EQ(grownCapacity(c.current, c.need), c.want) << c.current << " " << c.need;
}

}  // namespace
}  // namespace lumetta::imgui
