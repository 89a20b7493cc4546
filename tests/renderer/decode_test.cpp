// The decode shader on lavapipe against the CPU reference: frames are drawn with the renderer's
// render pass, pipeline and frame-pass recording into an offscreen image of a swapchain format,
// read back, and every pixel compared within one code value.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "renderer/decode.hpp"
#include "support/gpu_context.hpp"
#include "support/offscreen.hpp"
#include "support/pixels.hpp"
#include "support/v210.hpp"

namespace lumetta::renderer::testing {
namespace {

class DecodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PinLavapipe();
    // VK_KHR_swapchain (for the render pass's present layout) requires VK_KHR_surface.
    auto g = GpuContext::Create({VK_KHR_SURFACE_EXTENSION_NAME});
    ASSERT_TRUE(g.has_value()) << g.error().Text();
    gpu_ = std::move(*g);
    base::Error err = gpu_->CreateDevice();
    ASSERT_FALSE(err) << err.Text();
  }
  static void TearDownTestSuite() { gpu_.reset(); }
  void TearDown() override {
    for (const std::string& e : gpu_->ValidationErrors()) ADD_FAILURE() << "Vulkan validation: " << e;
    gpu_->ClearValidationErrors();
  }

  // Renders and compares the whole target with the reference.
  static std::vector<uint8_t> renderAndCompare(const V210Frame& f, uint32_t winW, uint32_t winH,
                                               VkFormat format = VK_FORMAT_B8G8R8A8_UNORM) {
    auto t = OffscreenTarget::Create(*gpu_, format, winW, winH);
    EXPECT_TRUE(t.has_value()) << t.error().Text();
    if (!t) return {};
    auto img = (*t)->Render(&f);
    EXPECT_TRUE(img.has_value()) << img.error().Text();
    if (!img) return {};
    Comparison c = CompareImage(format, *img, ReferenceDecode(f, winW, winH), winW);
    EXPECT_EQ(c.Mismatches, 0u) << f.Width << "x" << f.Height << " in " << winW << "x" << winH << ":\n"
                                << c.First;
    return *img;
  }

  static std::unique_ptr<GpuContext> gpu_;
};
std::unique_ptr<GpuContext> DecodeTest::gpu_;

V210Frame uniform(uint32_t w, uint32_t h, YCbCr c) {
  return PackV210(w, h, [c](uint32_t, uint32_t) { return c; });
}

TEST_F(DecodeTest, LevelsBlackWhiteSuperWhiteSubBlack) {
  struct Case {
    const char* name;
    YCbCr code;
    Codes want;
  };
  const std::vector<Case> cases = {
      {"black", {64, 512, 512}, {0, 0, 0}},
      {"white", {940, 512, 512}, {255, 255, 255}},
      {"super-white clipped", {1023, 512, 512}, {255, 255, 255}},
      {"sub-black clipped", {4, 512, 512}, {0, 0, 0}},
      {"mid grey", {502, 512, 512}, {128, 128, 128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    V210Frame f = uniform(48, 4, c.code);
    auto img = renderAndCompare(f, 48, 4);
    ASSERT_FALSE(img.empty());
    for (size_t i = 0; i < 48 * 4; ++i) ASSERT_EQ(PixelCodes(VK_FORMAT_B8G8R8A8_UNORM, img, i), c.want) << i;
  }
}

TEST_F(DecodeTest, ColourBarsAtFullAndThreeQuarterLevel) {
  struct Case {
    const char* name;
    const std::array<YCbCr, 8>* bars;
    int level;
  };
  // R, G, B on or off per bar: white, yellow, cyan, green, magenta, red, blue, black.
  const int on[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                        {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
  for (const Case& c : {Case{"100%", &kBars100, 255}, Case{"75%", &kBars75, 191}}) {
    SCOPED_TRACE(c.name);
    V210Frame f = BarsFrame(96, 8, *c.bars);
    auto img = renderAndCompare(f, 96, 8);
    ASSERT_FALSE(img.empty());
    for (int bar = 0; bar < 8; ++bar) {
      const Codes got = PixelCodes(VK_FORMAT_B8G8R8A8_UNORM, img, bar * 12 + 6);
      // The 10-bit codes of the bars are rounded, so a channel may land one or two codes off.
      EXPECT_NEAR(got.R, on[bar][0] * c.level, 2) << "bar " << bar;
      EXPECT_NEAR(got.G, on[bar][1] * c.level, 2) << "bar " << bar;
      EXPECT_NEAR(got.B, on[bar][2] * c.level, 2) << "bar " << bar;
    }
  }
}

TEST_F(DecodeTest, ChromaIsCoSitedWithTheEvenPixels) {
  // Six pixels with distinct luma; chroma pairs differ strongly so borrowing a neighbour's shows.
  const uint16_t ys[6] = {200, 300, 400, 500, 600, 700};
  const YCbCr chroma[3] = {{0, 300, 700}, {0, 800, 250}, {0, 512, 900}};
  V210Frame f = PackV210(6, 2, [&](uint32_t x, uint32_t) {
    return YCbCr{ys[x], chroma[x / 2].Cb, chroma[x / 2].Cr};
  });
  auto img = renderAndCompare(f, 6, 2);
  ASSERT_FALSE(img.empty());
  for (uint32_t x = 0; x < 6; ++x) {
    const Codes want = ToCodes(DecodePixel({ys[x], chroma[x / 2].Cb, chroma[x / 2].Cr}), 255);
    const Codes got = PixelCodes(VK_FORMAT_B8G8R8A8_UNORM, img, x);
    EXPECT_NEAR(got.R, want.R, 1) << x;
    EXPECT_NEAR(got.G, want.G, 1) << x;
    EXPECT_NEAR(got.B, want.B, 1) << x;
  }
  // Pixels 0 and 1 share Cb0/Cr0 but not Cb1/Cr1: the odd pixel is not an average.
  const Codes interpolated = ToCodes(DecodePixel({ys[1], 550, 475}), 255);
  EXPECT_NE(PixelCodes(VK_FORMAT_B8G8R8A8_UNORM, img, 1), interpolated);
}

TEST_F(DecodeTest, FitLetterboxesA1080pFrameIn1280x1024) {
  V210Frame f = BarsFrame(1920, 1080, kBars100);
  auto img = renderAndCompare(f, 1280, 1024);
  ASSERT_FALSE(img.empty());
  auto at = [&](uint32_t x, uint32_t y) {
    return PixelCodes(VK_FORMAT_B8G8R8A8_UNORM, img, size_t(y) * 1280 + x);
  };
  // Scale 2/3: a 1280x720 picture, 152 black rows above and below.
  for (uint32_t y : {0u, 151u, 872u, 1023u}) EXPECT_EQ(at(640, y), (Codes{0, 0, 0})) << "row " << y;
  for (uint32_t y : {152u, 871u}) EXPECT_EQ(at(10, y), (Codes{255, 255, 255})) << "row " << y;  // white bar
  EXPECT_EQ(at(1279, 152), (Codes{0, 0, 0})) << "the black bar of the picture";
}

TEST_F(DecodeTest, FitPillarboxesA1080pFrameIn2000x1080) {
  V210Frame f = BarsFrame(1920, 1080, kBars100);
  auto img = renderAndCompare(f, 2000, 1080);
  ASSERT_FALSE(img.empty());
  auto at = [&](uint32_t x, uint32_t y) {
    return PixelCodes(VK_FORMAT_B8G8R8A8_UNORM, img, size_t(y) * 2000 + x);
  };
  // Scale 1: 40 black columns on each side, the picture one to one in between.
  for (uint32_t x : {0u, 39u, 1960u, 1999u}) EXPECT_EQ(at(x, 540), (Codes{0, 0, 0})) << "column " << x;
  EXPECT_EQ(at(40, 540), (Codes{255, 255, 255}));
  EXPECT_EQ(at(40 + 1919 - 240, 540), (Codes{0, 0, 255})) << "blue bar ends at source column 1679";
}

TEST_F(DecodeTest, SameSizeIsOneToOne) {
  // Every pixel different: luma ramps along x, chroma along y.
  V210Frame f = PackV210(60, 20, [](uint32_t x, uint32_t y) {
    return YCbCr{uint16_t(64 + x * 14), uint16_t(100 + y * 40), uint16_t(900 - y * 35)};
  });
  renderAndCompare(f, 60, 20);
}

TEST_F(DecodeTest, NearestNeighbourUpscaleOfAPartialGroup) {
  // Width 7: the second group holds one real pixel; scale 10 in both directions.
  V210Frame f = PackV210(7, 3, [](uint32_t x, uint32_t y) {
    return YCbCr{uint16_t(100 + x * 120), uint16_t(200 + 100 * y), uint16_t(800 - 60 * x)};
  });
  auto img = renderAndCompare(f, 70, 30);
  ASSERT_FALSE(img.empty());
  // A 10x10 block per source pixel, no filtering at its edges.
  for (uint32_t x = 0; x < 70; ++x) {
    EXPECT_EQ(PixelCodes(VK_FORMAT_B8G8R8A8_UNORM, img, x),
              PixelCodes(VK_FORMAT_B8G8R8A8_UNORM, img, (x / 10) * 10))
        << x;
  }
}

TEST_F(DecodeTest, LinesAreAddressedByStrideNotWidth) {
  // 1280 wide in the standard 128-aligned stride of 3456 bytes; the line padding holds junk.
  V210Frame f = PackV210(
      1280, 4,
      [](uint32_t x, uint32_t y) {
        return YCbCr{uint16_t(64 + (x + y * 300) % 876), uint16_t(512 + y * 50), 512};
      },
      3456);
  renderAndCompare(f, 1280, 4);
}

TEST_F(DecodeTest, StridesOffTheSixteenByteGridAreReadWordByWord) {
  // Lines of whole 16-byte groups usually start on 16-byte boundaries; a writer's stride may not
  // (here 36 bytes for 12 pixels: 4 bytes of padding), and the decode must read those lines too.
  for (uint32_t stride : {36u, 52u, 100u}) {
    SCOPED_TRACE(stride);
    V210Frame f = PackV210(
        12, 5,
        [](uint32_t x, uint32_t y) {
          return YCbCr{uint16_t(64 + (x * 61 + y * 97) % 876), uint16_t(64 + (x * 37 + y * 11) % 896),
                       uint16_t(64 + (x * 13 + y * 71) % 896)};
        },
        stride);
    renderAndCompare(f, 12, 5);
    renderAndCompare(f, 30, 11);
  }
}

TEST_F(DecodeTest, DownscaleByTwoThirdsMatchesTheReference) {
  V210Frame f = PackV210(192, 108, [](uint32_t x, uint32_t y) {
    return YCbCr{uint16_t(64 + (x * 7 + y * 3) % 876), uint16_t(64 + (x * 5) % 896),
                 uint16_t(64 + (y * 9) % 896)};
  });
  renderAndCompare(f, 128, 102);
}

TEST_F(DecodeTest, APictureShorterThanItsFrameIsStagedAsTheLinesItSamples) {
  // A tile's picture anywhere in the window, black around it (its cell is the whole target here).
  struct Case {
    const char* name;
    uint32_t w, h, stride;
    PixelRect picture;
  };
  const std::vector<Case> cases = {
      {"1080p-like frame in a 4x4 cell", 192, 108, 0, {48, 27, 48, 27}},
      {"halved at the origin", 192, 108, 0, {0, 0, 96, 54}},
      {"odd stride, a third", 12, 30, 36, {5, 7, 12, 10}},
      {"taller than its frame: every line", 24, 6, 0, {10, 3, 48, 24}},
      {"partly outside the target", 96, 54, 0, {-20, 60, 96, 54}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    V210Frame f = PackV210(
        c.w, c.h,
        [](uint32_t x, uint32_t y) {
          return YCbCr{uint16_t(64 + (x * 61 + y * 97) % 876), uint16_t(64 + (x * 37 + y * 11) % 896),
                       uint16_t(64 + (x * 13 + y * 71) % 896)};
        },
        c.stride);
    const uint32_t winW = 128, winH = 90;
    auto t = OffscreenTarget::Create(*gpu_, VK_FORMAT_B8G8R8A8_UNORM, winW, winH);
    ASSERT_TRUE(t.has_value()) << t.error().Text();
    auto img = (*t)->RenderPicture(f, c.picture);
    ASSERT_TRUE(img.has_value()) << img.error().Text();
    const ReferenceTile tile{&f, 0, 0, winW, winH, c.picture.X, c.picture.Y, c.picture.W, c.picture.H};
    Comparison cmp = CompareImage(VK_FORMAT_B8G8R8A8_UNORM, *img, ReferenceTiles({tile}, winW, winH), winW);
    EXPECT_EQ(cmp.Mismatches, 0u) << cmp.First;
  }
}

TEST_F(DecodeTest, WithoutVideoOnlyTheClearColourShows) {
  auto t = OffscreenTarget::Create(*gpu_, VK_FORMAT_B8G8R8A8_UNORM, 32, 8);
  ASSERT_TRUE(t.has_value()) << t.error().Text();
  auto img = (*t)->Render(nullptr);
  ASSERT_TRUE(img.has_value()) << img.error().Text();
  const Codes clear = ToCodes({kClearColor[0], kClearColor[1], kClearColor[2]}, 255);
  EXPECT_EQ(clear, (Codes{6, 8, 10}));
  for (size_t i = 0; i < 32 * 8; ++i) ASSERT_EQ(PixelCodes(VK_FORMAT_B8G8R8A8_UNORM, *img, i), clear) << i;
}

TEST_F(DecodeTest, OverlayIsRecordedAfterTheVideoInsideThePass) {
  V210Frame f = BarsFrame(96, 8, kBars100);
  auto t = OffscreenTarget::Create(*gpu_, VK_FORMAT_B8G8R8A8_UNORM, 96, 8);
  ASSERT_TRUE(t.has_value()) << t.error().Text();
  auto img = (*t)->Render(&f, [&](VkCommandBuffer cmd) {
    // Inside the render pass: clear a 6x4 patch (inside the yellow bar) of the colour attachment to magenta.
    VkClearAttachment att{VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
    att.clearValue.color = {{1.0f, 0.0f, 1.0f, 1.0f}};
    VkClearRect rect{{{14, 2}, {6, 4}}, 0, 1};
    gpu_->vk.CmdClearAttachments(cmd, 1, &att, 1, &rect);
  });
  ASSERT_TRUE(img.has_value()) << img.error().Text();
  auto at = [&](uint32_t x, uint32_t y) {
    return PixelCodes(VK_FORMAT_B8G8R8A8_UNORM, *img, size_t(y) * 96 + x);
  };
  EXPECT_EQ(at(16, 3), (Codes{255, 0, 255})) << "the overlay is on top of the video";
  EXPECT_EQ(at(16, 7), (Codes{255, 255, 0})) << "the yellow bar around it";
  EXPECT_EQ(at(5, 3), (Codes{255, 255, 255}));
}

TEST_F(DecodeTest, TenBitTargetKeepsTheTenBitCodes) {
  if (!CanRenderTo(*gpu_, VK_FORMAT_A2B10G10R10_UNORM_PACK32)) {
    // lavapipe, which scripts/test installs, renders to it: there a refusal is a fault.
    if (std::getenv("LUMETTA_REQUIRE_VULKAN") != nullptr) FAIL() << "no 10-bit colour attachment";
    GTEST_SKIP() << "no 10-bit colour attachment";
  }
  V210Frame bars = BarsFrame(96, 8, kBars75);
  renderAndCompare(bars, 96, 8, VK_FORMAT_A2B10G10R10_UNORM_PACK32);
  V210Frame ramp = PackV210(876, 2, [](uint32_t x, uint32_t) { return YCbCr{uint16_t(64 + x), 512, 512}; });
  renderAndCompare(ramp, 876, 2, VK_FORMAT_A2B10G10R10_UNORM_PACK32);
}

}  // namespace
}  // namespace lumetta::renderer::testing
