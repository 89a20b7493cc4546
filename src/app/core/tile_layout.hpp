#pragma once
// Where each tile of the grid goes: one pure answer that the draw, the name strips and bars, and the
// click hit-test all read, so what is seen and what is clicked never disagree.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace lumetta::app {

inline constexpr std::size_t kMaxTiles = 16;

struct TileGrid {
  std::uint32_t Columns = 1;
  std::uint32_t Rows = 1;
  std::size_t Cells() const { return std::size_t{Columns} * Rows; }
  bool operator==(const TileGrid&) const = default;
};

// In window pixels, from the top-left corner.
struct PixelRect {
  std::int32_t X = 0;
  std::int32_t Y = 0;
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  bool Contains(std::int32_t x, std::int32_t y) const;
  bool operator==(const PixelRect&) const = default;
};

// A picture's size in pixels; zero while the tile has shown nothing yet.
struct PictureSize {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
};

struct TileCell {
  PixelRect Cell;     // the tile's share of the window
  PixelRect Picture;  // the picture inside it at its own aspect, centred; the whole cell when unknown
  bool Shown = true;  // false for the other tiles while one fills the window
};

// The grid a count of tiles gets without --layout: 1, 2 -> 2x1, 3-4 -> 2x2, 5-6 -> 3x2, 7-9 -> 3x3,
// 10-12 -> 4x3, 13-16 -> 4x4.
TileGrid gridForTileCount(std::size_t tiles);

// "CxR" (also "CXR"): columns and rows from 1 to 16 with at most 16 cells.
base::Result<TileGrid> parseTileGrid(std::string_view text);

// The settings panel's layout text for a count of tiles: empty (or "auto") for the grid the count
// gets, else "CxR" as --layout takes it, refused when its cells cannot hold the tiles.
base::Result<std::optional<TileGrid>> chooseTileLayout(std::string_view text, std::size_t tiles);

// The grid the window uses: the chosen one while it holds the tiles, else the count's, so that a
// tile is never left without a cell (a playlist entry may bring more tiles than a layout has cells).
TileGrid gridInUse(const std::optional<TileGrid>& chosen, std::size_t tiles);

// One cell per picture, filled row by row; the cells share the window exactly (an uneven division
// spreads the spare pixels). A tile beyond the grid's cells is not shown. `fullView`: that tile
// alone fills the window.
std::vector<TileCell> layoutTiles(const TileGrid& grid, std::uint32_t windowWidth, std::uint32_t windowHeight,
                                  std::span<const PictureSize> pictures,
                                  std::optional<std::size_t> fullView = {});

// The largest rectangle of the picture's aspect inside the cell, centred.
PixelRect fitPicture(const PixelRect& cell, const PictureSize& picture);

// The tile whose cell holds the point, among those shown.
std::optional<std::size_t> tileAt(std::span<const TileCell> cells, std::int32_t x, std::int32_t y);

}  // namespace lumetta::app
