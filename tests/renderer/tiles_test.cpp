// Tile geometry: fitting a picture into a cell, clipping, the shader's nearest-neighbour step and
// the background rectangles around the pictures.
#include "renderer/tiles.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <vector>

namespace lumetta::renderer {
namespace {

// The wanted sizes follow from the tighter side. 720x576 in 640x360 is limited by height: 360 *
// 720 / 576 = 450 columns, and the spare 190 are split into 95 on each side. An empty cell or
// frame gives a zero size but keeps the cell's origin.
TEST(FitPictureTest, Table) {
  struct Case {
    const char* name;
    uint32_t w, h;
    PixelRect cell, want;
  };
  // Rounding cases: 100 * 1080 / 1920 = 56.25 becomes 56 lines, placed at (100 - 56) / 2 = 22. The
  // tall sliver would round to zero columns and is held at one. In the huge case the products need
  // more than 32 bits; its sides are nearly equal, so it fills 2160x2160 at (3840 - 2160) / 2 =
  // 840.
  const std::vector<Case> cases = {
      {"1080p in 1280x1024: 152 rows above and below", 1920, 1080, {0, 0, 1280, 1024}, {0, 152, 1280, 720}},
      {"1080p in 2000x1080: 40 columns each side", 1920, 1080, {0, 0, 2000, 1080}, {40, 0, 1920, 1080}},
      {"same size", 640, 360, {0, 0, 640, 360}, {0, 0, 640, 360}},
      {"quarter cell of a 1080p window", 1920, 1080, {960, 540, 960, 540}, {960, 540, 960, 540}},
      {"4x4 cell of 1920x1080", 1920, 1080, {480, 270, 480, 270}, {480, 270, 480, 270}},
      {"4:3 in a 16:9 cell", 720, 576, {0, 0, 640, 360}, {95, 0, 450, 360}},
      {"odd spare pixel goes right", 100, 100, {10, 20, 51, 50}, {10, 20, 50, 50}},
      {"rounded to the nearest line", 1920, 1080, {0, 0, 100, 100}, {0, 22, 100, 56}},
      {"a tall sliver keeps one pixel", 1, 100000, {0, 0, 100, 100}, {49, 0, 1, 100}},
      {"a wide sliver keeps one line", 100000, 1, {0, 0, 100, 100}, {0, 49, 100, 1}},
      {"negative origin is kept", 1920, 1080, {-10, -20, 1920, 1080}, {-10, -20, 1920, 1080}},
      {"empty cell", 1920, 1080, {5, 6, 0, 100}, {5, 6, 0, 0}},
      {"empty frame", 0, 1080, {5, 6, 100, 100}, {5, 6, 0, 0}},
      {"huge frame does not overflow", 0xFFFFFFFF, 0xFFFFFFFE, {0, 0, 3840, 2160}, {840, 0, 2160, 2160}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitPicture(c.w, c.h, c.cell), c.want) << c.name;
  }
}

// Right and bottom edges are exclusive: in a 200x100 window a rectangle starting at column 200 has
// no pixel inside. Anything fully outside must come back as the all-zero rectangle, not just with
// a zero size.
TEST(ClipToWindowTest, Table) {
  struct Case {
    PixelRect r, want;
  };
  // In the second row the origin moves to 0 and the size shrinks by the part cut off: 100 - 10 =
  // 90 and 50 - 5 = 45.
  const std::vector<Case> cases = {
      {{0, 0, 100, 50}, {0, 0, 100, 50}},
      {{-10, -5, 100, 50}, {0, 0, 90, 45}},
      {{150, 80, 100, 50}, {150, 80, 50, 20}},
      {{200, 0, 10, 10}, {}},
      {{-20, 0, 10, 10}, {}},
      {{0, 0, 0xFFFFFFFF, 0xFFFFFFFF}, {0, 0, 200, 100}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClipToWindow(c.r, 200, 100), c.want) << c.r.X << "," << c.r.Y << " " << c.r.W << "x" << c.r.H;
  }
}

TEST(SampleIndexTest, PixelCentresAndEdges) {
  // One to one, halving, two-thirds, upscaling: the centre of target pixel i lands in source pixel.
  EXPECT_EQ(sampleIndex(0, 8, 8), 0u);
  // The arguments are the target index, the target size and the source size. For (0, 4, 8) the
  // centre 0.5 times 8 / 4 gives 1; for (29, 30, 3) 29.5 / 10 = 2.95 gives 2.
  EXPECT_EQ(sampleIndex(7, 8, 8), 7u);
  EXPECT_EQ(sampleIndex(0, 4, 8), 1u);
  EXPECT_EQ(sampleIndex(3, 4, 8), 7u);
  EXPECT_EQ(sampleIndex(1, 1280, 1920), 2u);  // (1.5 * 1.5) = 2.25
  EXPECT_EQ(sampleIndex(0, 30, 3), 0u);
  EXPECT_EQ(sampleIndex(29, 30, 3), 2u);
  // Beyond the fixed values, each index must stay below the source size, or a read would leave the
  // frame, and must not decrease, or the picture would fold back on itself.
  for (uint32_t n : {1u, 7u, 270u, 1080u, 2160u}) {
    for (uint32_t count : {1u, 3u, 1080u, 1081u}) {
      uint32_t last = 0;
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t s = sampleIndex(i, n, count);
        ASSERT_LT(s, count) << i << " of " << n << " into " << count;
        ASSERT_GE(s, last) << "never backwards";
        last = s;
      }
    }
  }
}

// Paints the background rectangles and the drawn pictures into a grid of kinds and checks that
// every pixel is painted exactly once with the kind it should have.
struct Painted {
  std::vector<int> kind;  // -1 unpainted, 0 picture, 1 black, 2 clear colour
  std::string problems;
};

// Returns the painted grid and a text of rule breaks. Double painting is recorded instead of
// hidden by the later kind, so overlapping background rectangles are found even when both have the
// same colour.
Painted paint(uint32_t w, uint32_t h, const std::vector<TileView>& views, const std::vector<bool>& drawnIn) {
  std::vector<BackgroundRect> out;
  // A plain array, because std::vector<bool> has no contiguous bools for a span to refer to.
  bool drawn[kMaxTiles] = {};
  for (size_t i = 0; i < drawnIn.size(); ++i) drawn[i] = drawnIn[i];
  backgroundRects(w, h, views, std::span(drawn, views.size()), out);
  Painted p{std::vector<int>(size_t(w) * h, -1), ""};
  auto fill = [&](PixelRect r, int kind) {
    for (int64_t y = r.Y; y < int64_t{r.Y} + r.H; ++y) {
      for (int64_t x = r.X; x < int64_t{r.X} + r.W; ++x) {
        // Background rectangles must already lie inside the window, so a pixel outside is a
        // problem and is not written to the grid.
        if (x < 0 || y < 0 || x >= w || y >= h) {
          p.problems += fmt::format("({},{}) outside the window\n", x, y);
          continue;
        }
        int& k = p.kind[size_t(y) * w + size_t(x)];
        if (k != -1) p.problems += fmt::format("({},{}) painted twice\n", x, y);
        k = kind;
      }
    }
  };
  for (const BackgroundRect& b : out) fill(b.Rect, b.Black ? 1 : 2);
  // Pictures are filled after the background, so one that covers a background rectangle shows as
  // painted twice. They are clipped first because a cell may reach past the window.
  for (size_t i = 0; i < views.size(); ++i) {
    if (drawn[i]) fill(ClipToWindow(views[i].Picture, w, h), 0);
  }
  return p;
}

// The kind a pixel should have: picture of a drawn view, else black in a drawn view's cell, else clear.
int expectedKind(const std::vector<TileView>& views, const std::vector<bool>& drawn, int64_t x, int64_t y) {
  auto in = [](PixelRect r, int64_t x, int64_t y) {
    return x >= r.X && x < int64_t{r.X} + r.W && y >= r.Y && y < int64_t{r.Y} + r.H;
  };
  // A picture decides at once, while black only replaces the clear colour and the search goes on,
  // since a later view's picture may still cover the pixel.
  int k = 2;
  for (size_t i = 0; i < views.size(); ++i) {
    if (!drawn[i]) continue;
    if (in(views[i].Picture, x, y)) return 0;
    if (in(views[i].Cell, x, y)) k = 1;
  }
  return k;
}

TEST(BackgroundRectsTest, EveryPixelOnceWithItsKind) {
  struct Case {
    const char* name;
    uint32_t w, h;
    std::vector<TileView> views;
    std::vector<bool> drawn;
  };
  // The picture size matters only for its aspect ratio here; FitPicture turns it into the
  // rectangle inside the cell.
  auto view = [](uint32_t tile, PixelRect cell, uint32_t picW, uint32_t picH) {
    return TileView{tile, cell, FitPicture(picW, picH, cell), true};
  };
  std::vector<TileView> grid16;
  for (uint32_t i = 0; i < 16; ++i) {
    // Sixteen 40x25 cells fill 160x100 exactly. Every third tile, from tile 0, is narrower than
    // its cell and the others are wider, so side bands and top and bottom bands meet across cell
    // borders.
    grid16.push_back(view(i, {int32_t(i % 4 * 40), int32_t(i / 4 * 25), 40, 25}, i % 3 ? 1920 : 720, 1080));
  }
  const std::vector<Case> cases = {
      {"nothing drawn", 64, 36, {}, {}},
      {"one tile filling the window, pillarboxed", 64, 36, {view(0, {0, 0, 64, 36}, 4, 3)}, {true}},
      {"one tile not drawn", 64, 36, {view(0, {0, 0, 64, 36}, 4, 3)}, {false}},
      {"2x2 grid, one hidden, one letterboxed",
       64,
       36,
       {view(0, {0, 0, 32, 18}, 16, 9), view(1, {32, 0, 32, 18}, 4, 3), view(2, {0, 18, 32, 18}, 21, 9),
        view(3, {32, 18, 32, 18}, 16, 9)},
       {true, true, true, false}},
      {"3 tiles in a 2x2 grid with a gap and margins",
       70,
       40,
       {view(0, {2, 2, 32, 18}, 16, 9), view(1, {36, 2, 32, 18}, 16, 9), view(2, {2, 21, 32, 18}, 1, 1)},
       {true, true, true}},
      {"cells partly outside the window",
       50,
       30,
       {view(0, {-10, -5, 40, 20}, 16, 9), view(1, {30, 20, 40, 20}, 1, 1)},
       {true, true}},
      {"16 tiles of mixed aspect", 160, 100, grid16, std::vector<bool>(16, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Painted p = paint(c.w, c.h, c.views, c.drawn);
    EXPECT_EQ(p.problems, "");
    std::string wrong;
    for (uint32_t y = 0; y < c.h; ++y) {
      for (uint32_t x = 0; x < c.w; ++x) {
        const int got = p.kind[size_t(y) * c.w + x], want = expectedKind(c.views, c.drawn, x, y);
        // The text stops growing after about 400 characters, so a wholly wrong grid does not flood
        // the log.
        if (got != want && wrong.size() < 400)
          wrong += fmt::format("({},{}) is {}, want {}\n", x, y, got, want);
      }
    }
    EXPECT_EQ(wrong, "");
  }
}

TEST(BackgroundRectsTest, NeighboursOfOneKindMergeIntoFewRectangles) {
  // One letterboxed picture: a black band above, one below, nothing else.
  std::vector<BackgroundRect> out;
  // The lower band starts at 152 + 720 = 872 and is 1024 - 872 = 152 lines high.
  const TileView v{0, {0, 0, 1280, 1024}, {0, 152, 1280, 720}, true};
  const bool drawn = true;
  backgroundRects(1280, 1024, std::span(&v, 1), std::span(&drawn, 1), out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].Rect, (PixelRect{0, 0, 1280, 152}));
  EXPECT_EQ(out[1].Rect, (PixelRect{0, 872, 1280, 152}));
  EXPECT_TRUE(out[0].Black && out[1].Black);
  // Nothing drawn: one rectangle of the clear colour.
  backgroundRects(1280, 1024, {}, {}, out);
  // The same vector is passed again, so a size of one also shows that the two earlier rectangles
  // were replaced, not added to.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Rect, (PixelRect{0, 0, 1280, 1024}));
  EXPECT_FALSE(out[0].Black);
}

}  // namespace
}  // namespace lumetta::renderer
