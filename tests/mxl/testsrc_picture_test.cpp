// The test source's picture, index code, schedule and tone, without running it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "colour_bars.hpp"
#include "index_code.hpp"
#include "mxl/flow_definition.hpp"
#include "mxl/time.hpp"
#include "picture.hpp"
#include "schedule.hpp"
#include "tone.hpp"
#include "v210.hpp"

namespace lumetta::testsrc {
namespace {

// Checks the drawing and sound parts of the test source in memory. Pixels are packed into v210
// lines and read back with V210Pixel, which also lets the tests look into the index code and into
// whole rendered pictures; sameYuv compares pixels component by component. The picture tests run
// at three sizes. The schedule ties a flash grain and a click sample to each second, and the tone
// generator takes that schedule to place its clicks among the samples it fills in.
bool sameYuv(const Yuv& a, const Yuv& b) {
  return a.y == b.y && a.cb == b.cb && a.cr == b.cr;
}

TEST(V210Test, PackedLinesUnpackToTheirPixels) {
  const std::uint32_t w = 100;  // two blocks of 48 and a partial group
  std::vector<Yuv> px(w);
  for (std::uint32_t x = 0; x < w; ++x) {
    // Masking off the lowest bit of x gives both pixels of a pair the same chroma, because v210
    // stores one Cb and one Cr for two pixels: pixels 2 and 3 both get Cb 106 and Cr 896.
    // Different values could not survive the round trip.
    px[x] = {static_cast<std::uint16_t>(64 + x * 7), static_cast<std::uint16_t>(100 + (x & ~1u) * 3),
             static_cast<std::uint16_t>(900 - (x & ~1u) * 2)};
  }
  // The 0xAB filler exposes bytes that packing leaves untouched. The 100 pixels need (100 + 5) / 6
  // = 17 groups of 16 bytes, so zeros are expected from byte 272 on.
  std::vector<std::uint8_t> line(mxl::V210LineStride(w), 0xAB);
  PackV210Line(px, line.data(), line.size());
  for (std::uint32_t x = 0; x < w; ++x) EXPECT_TRUE(sameYuv(V210Pixel(line.data(), x), px[x])) << x;
  // Group 0 word 0 is Cb0 | Y0 << 10 | Cr0 << 20.
  std::uint32_t w0;
  std::memcpy(&w0, line.data(), 4);
  EXPECT_EQ(w0, 100u | 64u << 10 | 900u << 20);
  // Padding after the last group is zero.
  for (std::size_t i = (w + 5) / 6 * 16; i < line.size(); ++i) ASSERT_EQ(line[i], 0) << i;
}

TEST(IndexCodeTest, DecodesWhatWasDrawnAtEveryWidth) {
  // At 64 pixels each bit has a single pixel, and the 63 tried at the end gives no index at all.
  // 100 is not a multiple of 64, so its cells cannot all be equally wide and fill the line.
  for (std::uint32_t w : {64u, 100u, 640u, 1920u, 7680u}) {
    std::vector<std::uint8_t> line(mxl::V210LineStride(w));
    for (std::uint64_t index : {0ULL, 1ULL, 25ULL * 3600 * 24 * 365 * 56, 0x8000000000000001ULL, ~0ULL}) {
      PackIndexCodeLine(index, w, line.data(), line.size());
      EXPECT_EQ(DecodeIndexCode(line.data(), w), index) << w;
    }
  }
  std::vector<std::uint8_t> line(mxl::V210LineStride(63));
  EXPECT_EQ(DecodeIndexCode(line.data(), 63), std::nullopt);
}

TEST(IndexCodeTest, CellsFollowTheDocumentedLayout) {
  const std::uint32_t w = 640;  // cells of 10 pixels
  std::vector<std::uint8_t> line(mxl::V210LineStride(w));
  PackIndexCodeLine(0xC000000000000001ULL, w, line.data(), line.size());
  // Bit b fills the ten pixels from (63 - b) * 10, so pixel 20 opens the clear bit 61 and pixel
  // 629 closes the clear bit 1. A set bit has luma 940, a clear one 64.
  EXPECT_EQ(V210Pixel(line.data(), 0).y, 940);   // bit 63
  EXPECT_EQ(V210Pixel(line.data(), 19).y, 940);  // bit 62
  EXPECT_EQ(V210Pixel(line.data(), 20).y, 64);
  EXPECT_EQ(V210Pixel(line.data(), 635).y, 940);  // bit 0: pixels 630…639
  EXPECT_EQ(V210Pixel(line.data(), 629).y, 64);
  EXPECT_EQ(V210Pixel(line.data(), 5).cb, 512);
}

class PictureTest : public ::testing::TestWithParam<std::pair<std::uint32_t, std::uint32_t>> {};

TEST_P(PictureTest, BarsCodeAndBoxAreWhereTheyBelong) {
  const auto [w, h] = GetParam();
  TestPicture pic(w, h);
  std::vector<std::uint8_t> frame(pic.frameBytes());
  pic.Render(1234, false, std::nullopt, frame.data());
  const std::uint8_t* codeLine = frame.data() + (pic.codeEnd() - 1) * pic.stride();
  EXPECT_EQ(DecodeIndexCode(codeLine, w), 1234u);
  const std::uint8_t* bars = frame.data() + (pic.codeEnd() + pic.barsEnd()) / 2 * pic.stride();
  for (std::uint32_t b = 0; b < 8; ++b) {
    const std::uint32_t x = (2 * b + 1) * w / 16;  // the middle of bar b
    EXPECT_TRUE(sameYuv(V210Pixel(bars, x), kBars[b])) << "bar " << b;
  }
  const std::uint8_t* band = frame.data() + (h - 1) * pic.stride();
  ASSERT_TRUE(pic.BoxX(1234));
  const std::uint32_t bx = *pic.BoxX(1234);
  EXPECT_TRUE(sameYuv(V210Pixel(band, bx), kPeakWhite));
  EXPECT_TRUE(sameYuv(V210Pixel(band, bx + pic.boxWidth() - 1), kPeakWhite));
  // At bx 0 there is no pixel to the left, and the unsigned bx - 1 would wrap.
  if (bx > 0) {
    EXPECT_TRUE(sameYuv(V210Pixel(band, bx - 1), kBlack));
  }
  EXPECT_NE(*pic.BoxX(1235), bx);  // it moves
}

// Drawing only what changed must give exactly the picture drawn from nothing, through flashes.
TEST_P(PictureTest, IncrementalDrawingEqualsAFreshPicture) {
  const auto [w, h] = GetParam();
  TestPicture pic(w, h);
  // Grain i is drawn over grain i - 4, as in a ring. With a flash every seventh grain, 504 draws a
  // flash over a normal picture and 508 a normal one over that flash, so both changes are covered.
  const std::uint32_t slots = 4;
  std::vector<std::vector<std::uint8_t>> ring(slots, std::vector<std::uint8_t>(pic.frameBytes(), 0x5A));
  std::vector<std::optional<TestPicture::SlotContent>> held(slots);
  std::vector<std::uint8_t> fresh(pic.frameBytes());
  for (std::uint64_t i = 500; i < 540; ++i) {
    const bool flash = i % 7 == 0;
    auto& slot = ring[i % slots];
    // An empty entry in held means the slot's content is unknown, so everything must be drawn. The
    // entry is updated after the call, so that during it the old picture is described.
    pic.Render(i, flash, held[i % slots], slot.data());
    held[i % slots] = TestPicture::SlotContent{i, flash};
    std::fill(fresh.begin(), fresh.end(), 0x33);
    pic.Render(i, flash, std::nullopt, fresh.data());
    ASSERT_EQ(slot, fresh) << "grain " << i;
  }
}

TEST_P(PictureTest, FlashFramesArePeakWhiteBelowTheCode) {
  const auto [w, h] = GetParam();
  TestPicture pic(w, h);
  std::vector<std::uint8_t> frame(pic.frameBytes());
  pic.Render(77, true, std::nullopt, frame.data());
  EXPECT_EQ(DecodeIndexCode(frame.data(), w), 77u);
  // The max keeps the step from being zero, which would never end the loop. The 100x30 picture is
  // sampled every 3 rows and 10 pixels.
  for (std::uint32_t y = pic.codeEnd(); y < h; y += std::max(1u, h / 10)) {
    for (std::uint32_t x = 0; x < w; x += std::max(1u, w / 10)) {
      ASSERT_TRUE(sameYuv(V210Pixel(frame.data() + y * pic.stride(), x), kPeakWhite)) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PictureTest,
                         ::testing::Values(std::pair{640u, 360u}, std::pair{1920u, 1080u},
                                           std::pair{100u, 30u}),
                         [](const auto& info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

TEST(ScheduleTest, OneFlashAndOneClickPerSecond) {
  const Schedule s({50, 1}, {48000, 1});
  EXPECT_EQ(s.FlashGrainOfSecond(3), 150u);
  EXPECT_EQ(s.ClickSampleOfSecond(3), 144'000u);
  EXPECT_TRUE(s.IsFlashGrain(150));
  EXPECT_FALSE(s.IsFlashGrain(149));
  EXPECT_FALSE(s.IsFlashGrain(151));
  EXPECT_EQ(s.ClicksStartingIn(143'000, 193'000), (std::vector<std::uint64_t>{144'000, 192'000}));
}

TEST(ScheduleTest, NtscRatesPutTheClickOnTheFlashGrainsTime) {
  const mxl::mxlRational video{30000, 1001}, audio{48000, 1};
  const Schedule s(video, audio);
  EXPECT_EQ(s.FlashGrainOfSecond(1), 30u);       // round(29.97)
  EXPECT_EQ(s.ClickSampleOfSecond(1), 48'048u);  // grain 30 starts at 1.001 s
  int flashes = 0;
  // 2997 grains last 99.9999 s: second 99 flashes on grain 2967, and second 100 on grain 2997,
  // just outside the loop.
  for (std::uint64_t i = 0; i < 2997; ++i) flashes += s.IsFlashGrain(i) ? 1 : 0;
  EXPECT_EQ(flashes, 100);  // seconds 0 … 99
  // A long way from the epoch, the click still sits on the flash grain's time stamp.
  const std::uint64_t second = 1'700'000'000;
  const std::uint64_t flash = s.FlashGrainOfSecond(second);
  EXPECT_TRUE(s.IsFlashGrain(flash));
  EXPECT_EQ(s.ClickSampleOfSecond(second),
            mxl::mxlTimestampToIndex(&audio, mxl::mxlIndexToTimestamp(&video, flash)));
}

TEST(ToneTest, DistinctTonesAndClicksInEveryFragment) {
  const Schedule s({25, 1}, {48000, 1});
  const TestTone tone(3, 48000, s);
  EXPECT_EQ(tone.Frequency(0), 1000u);
  EXPECT_EQ(tone.Frequency(1), 1500u);
  EXPECT_EQ(tone.Frequency(2), 2000u);
  EXPECT_EQ(tone.ClickLength(), 48u);
  EXPECT_EQ(tone.Sample(1, 96'000), kClickLevel);  // second 2
  EXPECT_EQ(tone.Sample(1, 96'047), kClickLevel);
  EXPECT_LE(std::abs(tone.Sample(1, 96'048)), kToneAmplitude);
  EXPECT_LE(std::abs(tone.Sample(1, 95'999)), kToneAmplitude);
  // 60,000 is a whole number of 48-sample periods, so sample 60,012 is a quarter period in, at the
  // crest of the sine.
  EXPECT_NEAR(tone.Sample(0, 60'012), kToneAmplitude * std::sin(2 * M_PI * 1000 * 12 / 48000.0), 1e-6);

  // A window split over two fragments of a three-channel ring, around the click.
  const std::size_t L = 256, count = 200;
  std::vector<float> ring(3 * L, -7.0f);
  // The window holds samples 95,901 to 96,100. The click, 96,000 to 96,047, falls at positions 99
  // to 146 and so lies across the split at 120.
  const std::uint64_t end = 96'100;
  mxl::mxlMutableWrappedMultiBufferSlice w{};
  const std::size_t tail = 120;  // slots L − 120 … L − 1, then 0 … 79
  // The fragments describe channel 0; each further channel lies another stride of 1024 bytes on.
  w.base.fragments[0] = {ring.data() + (L - tail), tail * 4};
  w.base.fragments[1] = {ring.data(), (count - tail) * 4};
  w.stride = L * 4;
  w.count = 3;
  tone.Fill(end, count, w);
  for (std::uint32_t c = 0; c < 3; ++c) {
    for (std::size_t i = 0; i < count; ++i) {
      const float got = i < tail ? ring[c * L + (L - tail) + i] : ring[c * L + (i - tail)];
      ASSERT_EQ(got, tone.Sample(c, end - count + 1 + i)) << "channel " << c << " position " << i;
    }
  }
}

TEST(ToneTest, TonesFoldBelowNyquist) {
  const Schedule s({25, 1}, {8000, 1});
  const TestTone tone(8, 8000, s);
  // Continuing the 500 Hz steps of the test above, channel 7 would have 4500 Hz, over the 4000 Hz
  // that 8000 samples per second can carry, so the upper channels must be brought down.
  for (std::uint32_t c = 0; c < 8; ++c) EXPECT_LT(tone.Frequency(c), 3600u);
}

}  // namespace
}  // namespace lumetta::testsrc
