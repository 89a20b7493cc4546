#pragma once
// Tiles: the pictures of several video feeds in one window (a multiviewer; the single-flow window
// is one tile filling the window). The geometry here is pure; staging and drawing are Renderer's
// StageTile and DrawTiles.
//
// Typical use by the frame loop (the rectangles come from the app's layout function):
//   r->StageTile(i, payload, w, h, stride, cell.Picture);        // when tile i has a new frame
//   views[i] = TileView{i, cell.Rect, cell.Picture, tileShowsVideo};
//   err = r->DrawTiles(views);                                     // each turn that redraws
#include <cstdint>
#include <span>
#include <vector>

namespace lumetta::renderer {

inline constexpr uint32_t kMaxTiles = 16;

// A rectangle in window pixels, origin at the upper left.
struct PixelRect {
  int32_t X = 0, Y = 0;
  uint32_t W = 0, H = 0;
  bool Empty() const { return W == 0 || H == 0; }
  bool operator==(const PixelRect&) const = default;
};

// What one tile shows in a draw.
struct TileView {
  uint32_t Tile = 0;  // the index it was staged under, below kMaxTiles
  PixelRect Cell;     // black around the picture while the picture is shown
  PixelRect Picture;  // where the picture goes, inside Cell
  bool Show = false;  // false: the cell keeps the clear colour (the overlay draws over it)
};

// The picture of a width x height frame fitted into cell with its aspect kept and centred: the
// spare width or height is split equally (an odd pixel goes below or right). At least 1x1 for a
// non-empty cell and frame; empty when either is empty.
PixelRect FitPicture(uint32_t width, uint32_t height, PixelRect cell);

// The part of r inside a window of width x height (empty when none).
PixelRect ClipToWindow(PixelRect r, uint32_t width, uint32_t height);

// Nearest-neighbour sampling as the decode shader does it: the source index (of count) shown at
// target index i of n, sampled at the target pixel's centre. Written in the shader's own float
// steps so that both pick the same source pixel.
inline uint32_t sampleIndex(uint32_t i, uint32_t n, uint32_t count) {
  const auto s = static_cast<uint32_t>((static_cast<float>(i) + 0.5f) * static_cast<float>(count) /
                                       static_cast<float>(n));
  return s < count ? s : count - 1;
}

// A part of the window that no picture covers.
struct BackgroundRect {
  PixelRect Rect;
  bool Black = false;  // inside a shown tile's cell; else the clear colour
};

// Every window pixel outside the drawn pictures, as rectangles that do not overlap: black inside
// the cells of the tiles whose `drawn` flag is set, the clear colour elsewhere. Rectangles are
// clipped to the window. out is cleared first; it allocates only when it has to grow.
void backgroundRects(uint32_t width, uint32_t height, std::span<const TileView> tiles,
                     std::span<const bool> drawn, std::vector<BackgroundRect>& out);

}  // namespace lumetta::renderer
