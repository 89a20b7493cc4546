/*
 * Fits pictures into cells, clips rectangles to the window and splits the area outside the drawn
 * pictures into rectangles to fill. For that split, the edges of the drawn cells and pictures cut
 * the window into a grid whose boxes are each of one kind, so testing a box's upper-left corner
 * settles the whole box. Nothing is kept between calls; the caller owns the output vector.
 */
#include "renderer/tiles.hpp"

#include <algorithm>
#include <array>

namespace lumetta::renderer {

PixelRect FitPicture(uint32_t width, uint32_t height, PixelRect cell) {
  if (width == 0 || height == 0 || cell.Empty()) return {cell.X, cell.Y, 0, 0};
  // Widened because the product of two 32-bit sides can exceed 32 bits.
  const uint64_t w = width, h = height, cw = cell.W, ch = cell.H;
  uint64_t pw = cw, ph = ch;
  // Width-bound when cw/w <= ch/h; the other side is rounded to the nearest pixel.
  if (cw * h <= ch * w) {
    // A 1920x1080 frame in a 1000x1000 cell gives 2161920 / 3840 = 563 rows (562.5 rounded up),
    // placed 218 below the cell's top. The lower bound of 1 keeps a very flat picture from
    // vanishing.
    ph = std::clamp<uint64_t>((2 * h * cw + w) / (2 * w), 1, ch);
  } else {
    pw = std::clamp<uint64_t>((2 * w * ch + h) / (2 * h), 1, cw);
  }
  return {cell.X + static_cast<int32_t>((cw - pw) / 2), cell.Y + static_cast<int32_t>((ch - ph) / 2),
          static_cast<uint32_t>(pw), static_cast<uint32_t>(ph)};
}

PixelRect ClipToWindow(PixelRect r, uint32_t width, uint32_t height) {
  // 64-bit corners keep X + W from wrapping for rectangles near the int32 limit.
  const int64_t x0 = std::max<int64_t>(r.X, 0), y0 = std::max<int64_t>(r.Y, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{r.X} + r.W, width);
  const int64_t y1 = std::min<int64_t>(int64_t{r.Y} + r.H, height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<uint32_t>(x1 - x0),
          static_cast<uint32_t>(y1 - y0)};
}

namespace {

// The window's two ends, plus two edges each for a tile's cell and picture.
constexpr size_t kMaxEdges = 2 + 4 * kMaxTiles;

bool contains(const PixelRect& r, int64_t x, int64_t y) {
  return !r.Empty() && x >= r.X && x < int64_t{r.X} + r.W && y >= r.Y && y < int64_t{r.Y} + r.H;
}

// 0: under a drawn picture, 1: black, 2: clear colour; for the point (x, y).
int classify(std::span<const TileView> tiles, std::span<const bool> drawn, int64_t x, int64_t y) {
  int kind = 2;
  for (size_t i = 0; i < tiles.size(); ++i) {
    if (i >= drawn.size() || !drawn[i]) continue;
    // A picture wins over any cell, even another tile's, so it ends the search; a cell only marks
    // the point black.
    if (contains(tiles[i].Picture, x, y)) return 0;
    if (contains(tiles[i].Cell, x, y)) kind = 1;
  }
  return kind;
}

// Sorted distinct edges within [0, limit], both ends included.
size_t edges(std::span<const TileView> tiles, std::span<const bool> drawn, bool vertical, uint32_t limit,
             std::array<int64_t, kMaxEdges>& out) {
  size_t n = 0;
  out[n++] = 0;
  out[n++] = limit;
  auto add = [&](int64_t v) {
    // Edges on or past the border are dropped, since 0 and limit are already in the list.
    if (v > 0 && v < int64_t{limit}) out[n++] = v;
  };
  for (size_t i = 0; i < tiles.size() && i < kMaxTiles; ++i) {
    if (i >= drawn.size() || !drawn[i]) continue;
    for (const PixelRect& r : {tiles[i].Cell, tiles[i].Picture}) {
      if (r.Empty()) continue;
      add(vertical ? r.Y : r.X);
      add(vertical ? int64_t{r.Y} + r.H : int64_t{r.X} + r.W);
    }
  }
  std::sort(out.begin(), out.begin() + n);
  return size_t(std::unique(out.begin(), out.begin() + n) - out.begin());
}

}  // namespace

void backgroundRects(uint32_t width, uint32_t height, std::span<const TileView> tiles,
                     std::span<const bool> drawn, std::vector<BackgroundRect>& out) {
  out.clear();
  if (width == 0 || height == 0) return;
  std::array<int64_t, kMaxEdges> ys{}, xs{};
  const size_t ny = edges(tiles, drawn, true, height, ys);
  const size_t nx = edges(tiles, drawn, false, width, xs);
  // Bands between horizontal edges, each split at the vertical edges; neighbours of one kind merge.
  for (size_t b = 0; b + 1 < ny; ++b) {
    const int64_t y0 = ys[b], y1 = ys[b + 1];
    // -1 equals no kind, so the first box starts a run; flush emits nothing for it or for picture
    // runs (0).
    int runKind = -1;
    int64_t runStart = 0;
    auto flush = [&](int64_t end) {
      if (runKind <= 0) return;
      out.push_back({{static_cast<int32_t>(runStart), static_cast<int32_t>(y0),
                      static_cast<uint32_t>(end - runStart), static_cast<uint32_t>(y1 - y0)},
                     runKind == 1});
    };
    for (size_t s = 0; s + 1 < nx; ++s) {
      const int kind = classify(tiles, drawn, xs[s], y0);
      if (kind == runKind) continue;
      flush(xs[s]);
      runKind = kind;
      runStart = xs[s];
    }
    flush(width);
  }
}

}  // namespace lumetta::renderer
