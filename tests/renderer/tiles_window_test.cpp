// Tiles through the real swapchain under Xvfb, in both decodes: every pixel of the window against
// the CPU reference (within one code), staging per tile, re-sized pictures and dropped tiles.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/alloc_counter.hpp"
#include "support/pixels.hpp"
#include "support/window_fixture.hpp"

namespace lumetta::renderer::testing {
namespace {

class TilesWindowTest : public WindowTest, public ::testing::WithParamInterface<TileDecode> {};

std::string compareWindow(const Xvfb::Image& img, const std::vector<Rgb>& want, uint32_t w, uint32_t h) {
  if (img.Width != w || img.Height != h)
    return fmt::format("window image is {}x{}, want {}x{}", img.Width, img.Height, w, h);
  std::string bad;
  size_t mismatches = 0;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const Codes c = ToCodes(want[size_t(y) * w + x], 255);
      const uint8_t* p = img.At(x, y);
      if (std::abs(p[0] - c.R) > 1 || std::abs(p[1] - c.G) > 1 || std::abs(p[2] - c.B) > 1) {
        if (++mismatches <= 5)
          bad += fmt::format("({},{}) is {},{},{}, want {},{},{}\n", x, y, p[0], p[1], p[2], c.R, c.G, c.B);
      }
    }
  }
  if (mismatches) bad += fmt::format("{} pixels differ", mismatches);
  return bad;
}

V210Frame pattern(uint32_t w, uint32_t h, uint32_t seed) {
  return PackV210(w, h, [seed](uint32_t x, uint32_t y) {
    return YCbCr{uint16_t(64 + (x * 7 + y * 3 + seed * 101) % 876), uint16_t(64 + (x * 5 + seed * 50) % 896),
                 uint16_t(64 + (y * 9 + seed * 30) % 896)};
  });
}

struct Grid {
  std::vector<TileView> views;
  std::vector<ReferenceTile> reference;
};

// A 2x2 grid over the window; frames[i] null: tile i is not shown.
Grid grid(uint32_t winW, uint32_t winH, const std::vector<const V210Frame*>& frames) {
  Grid g;
  for (uint32_t i = 0; i < frames.size(); ++i) {
    const PixelRect cell{int32_t(i % 2 * winW / 2), int32_t(i / 2 * winH / 2), winW / 2, winH / 2};
    const V210Frame* f = frames[i];
    const PixelRect pic = f ? FitPicture(f->Width, f->Height, cell) : PixelRect{};
    g.views.push_back(TileView{i, cell, pic, f != nullptr});
    g.reference.push_back(ReferenceTile{f, cell.X, cell.Y, cell.W, cell.H, pic.X, pic.Y, pic.W, pic.H});
  }
  return g;
}

TEST_P(TilesWindowTest, FourTilesMatchTheReference) {
  auto r = newRenderer(1, 1, 16, GetParam());
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  Renderer& ren = **r;
  EXPECT_EQ(ren.Decode(), GetParam());
  // 16:9 bars downscaled, a 4:3 picture pillarboxed, a tall frame upscaled, one tile hidden.
  const V210Frame bars = BarsFrame(1280, 720, kBars75);
  const V210Frame sd = pattern(720, 576, 1);
  const V210Frame tall = pattern(30, 100, 2);
  const V210Frame hidden = pattern(64, 36, 3);
  Grid g = grid(kWidth, kHeight, {&bars, &sd, &tall, nullptr});
  const V210Frame* staged[4] = {&bars, &sd, &tall, &hidden};
  for (uint32_t i = 0; i < 4; ++i) {
    const PixelRect pic = FitPicture(staged[i]->Width, staged[i]->Height, g.views[i].Cell);
    ASSERT_FALSE(
        ren.StageTile(i, staged[i]->Bytes, staged[i]->Width, staged[i]->Height, staged[i]->StrideBytes, pic));
  }
  const std::vector<Rgb> want = ReferenceTiles(g.reference, kWidth, kHeight);
  EXPECT_EQ(drawUntil(
                ren, [&] { return ren.DrawTiles(g.views); },
                [&](const Xvfb::Image& img) { return compareWindow(img, want, kWidth, kHeight); }),
            "");
  // What a tile keeps follows its picture, not its frame: a quarter of a 1280x720 frame's lines
  // (shader) or its picture's pixels (CPU).
  const uint64_t want0 = GetParam() == TileDecode::Cpu ? uint64_t{320} * 180 * 4 : uint64_t{180} * 3424;
  EXPECT_EQ(ren.TileBufferSize(0), want0);
  EXPECT_TRUE(tracker_->Problems().empty());
}

TEST_P(TilesWindowTest, APictureShownAtANewSizeIsScaledUntilItsNextFrame) {
  auto r = newRenderer(1, 1, 16, GetParam());
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  Renderer& ren = **r;
  const V210Frame f = BarsFrame(640, 360, kBars100);
  const PixelRect small{0, 0, 320, 180};
  ASSERT_FALSE(ren.StageTile(0, f.Bytes, f.Width, f.Height, f.StrideBytes, small));
  // The full view of the same tile: drawn over the whole window before another frame arrives.
  const TileView full{0, {0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight}, true};
  auto barsEverywhere = [&](const Xvfb::Image& img) {
    std::string bad;
    static const int on[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                 {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    for (uint32_t bar = 0; bar < 8; ++bar) {
      for (uint32_t y : {2u, 180u, 357u}) {
        const uint8_t* p = img.At(bar * 80 + 40, y);
        if (std::abs(p[0] - on[bar][0] * 255) > 2 || std::abs(p[1] - on[bar][1] * 255) > 2 ||
            std::abs(p[2] - on[bar][2] * 255) > 2)
          bad += fmt::format("bar {} line {}: {},{},{}\n", bar, y, p[0], p[1], p[2]);
      }
    }
    return bad;
  };
  EXPECT_EQ(drawUntil(
                ren, [&] { return ren.DrawTiles(std::span(&full, 1)); }, barsEverywhere),
            "");
  // Its next frame, staged for the full view, matches the reference exactly.
  ASSERT_FALSE(ren.StageTile(0, f.Bytes, f.Width, f.Height, f.StrideBytes, full.Picture));
  const std::vector<Rgb> want =
      ReferenceTiles({{&f, 0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight}}, kWidth, kHeight);
  EXPECT_EQ(drawUntil(
                ren, [&] { return ren.DrawTiles(std::span(&full, 1)); },
                [&](const Xvfb::Image& img) { return compareWindow(img, want, kWidth, kHeight); }),
            "");
  EXPECT_TRUE(tracker_->Problems().empty());
}

TEST_P(TilesWindowTest, StagingErrorsKeepTheTilesPictureAndDroppedTilesReleaseTheirBuffers) {
  auto r = newRenderer(1, 1, 16, GetParam());
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  Renderer& ren = **r;
  const V210Frame a = pattern(96, 54, 4);
  Grid g = grid(kWidth, kHeight, {nullptr, &a});
  ASSERT_FALSE(ren.StageTile(1, a.Bytes, a.Width, a.Height, a.StrideBytes, g.views[1].Picture));
  const int buffers = tracker_->Live("Buffer");
  EXPECT_EQ(buffers, 4) << "tile 0's pair and tile 1's pair";
  // A payload that lies about its size, a stride too short, a tile out of range: refused, and the
  // tile still shows what it had.
  struct Case {
    size_t bytes;
    uint32_t w, h, stride, tile;
    const char* want;
  };
  const std::vector<Case> cases = {
      {a.Bytes.size() - 1, a.Width, a.Height, a.StrideBytes, 1,
       "invalid video frame: payload=13823 required=13824"},
      {a.Bytes.size(), a.Width, a.Height, 64, 1,
       "invalid video frame: stride=64 too small for width=96 (needs 256 bytes per line)"},
      {a.Bytes.size(), a.Width, a.Height, a.StrideBytes, kMaxTiles, "renderer: tile 16 of 16"},
  };
  for (const Case& c : cases) {
    base::Error err =
        ren.StageTile(c.tile, std::span(a.Bytes).first(c.bytes), c.w, c.h, c.stride, g.views[1].Picture);
    EXPECT_EQ(err.Text(), c.want);
  }
  const std::vector<Rgb> want = ReferenceTiles(g.reference, kWidth, kHeight);
  EXPECT_EQ(drawUntil(
                ren, [&] { return ren.DrawTiles(g.views); },
                [&](const Xvfb::Image& img) { return compareWindow(img, want, kWidth, kHeight); }),
            "");
  ren.DropTile(1);
  EXPECT_EQ(tracker_->Live("Buffer"), buffers - 2);
  EXPECT_EQ(ren.TileBufferSize(1), 0u);
  // Dropped: the tile's cell keeps the clear colour even when asked to show it.
  const std::vector<Rgb> empty = ReferenceTiles({}, kWidth, kHeight);
  EXPECT_EQ(drawUntil(
                ren, [&] { return ren.DrawTiles(g.views); },
                [&](const Xvfb::Image& img) { return compareWindow(img, empty, kWidth, kHeight); }),
            "");
  EXPECT_TRUE(tracker_->Problems().empty());
}

// The validation layer allocates on every call; this one counts the renderer's allocations only.
class UnvalidatedTilesWindowTest : public TilesWindowTest {
 protected:
  bool validate() const override { return false; }
};

TEST_P(UnvalidatedTilesWindowTest, SteadyStagingAndDrawingOfTilesAllocateNothing) {
  // The driver's own dispatch: the tracker keeps books on the heap.
  auto r = New(gpu_->vk, gpu_->pd, gpu_->dev, gpu_->queue, gpu_->surface, window_, gpu_->family, 1, 1, 16,
               RendererOptions{GetParam()});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  Renderer& ren = **r;
  const V210Frame a = BarsFrame(1280, 720, kBars75), b = pattern(720, 576, 5);
  Grid g = grid(kWidth, kHeight, {&a, &b, &a, &b});
  auto turn = [&] {
    for (uint32_t i = 0; i < 4; ++i) {
      const V210Frame& f = i % 2 ? b : a;
      if (base::Error err = ren.StageTile(i, f.Bytes, f.Width, f.Height, f.StrideBytes, g.views[i].Picture))
        return err;
    }
    return ren.DrawTiles(g.views);
  };
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(turn());
  size_t allocations = 0;
  {
    AllocationScope scope;
    for (int i = 0; i < 20; ++i) {
      if (turn()) {
        allocations = size_t(-1);
        break;
      }
    }
    if (allocations == 0) allocations = scope.Count();
  }
  EXPECT_EQ(allocations, 0u);
}

INSTANTIATE_TEST_SUITE_P(BothDecodes, UnvalidatedTilesWindowTest,
                         ::testing::Values(TileDecode::Shader, TileDecode::Cpu),
                         [](const auto& info) { return std::string(TileDecodeName(info.param)); });

INSTANTIATE_TEST_SUITE_P(BothDecodes, TilesWindowTest, ::testing::Values(TileDecode::Shader, TileDecode::Cpu),
                         [](const auto& info) { return std::string(TileDecodeName(info.param)); });

}  // namespace
}  // namespace lumetta::renderer::testing
