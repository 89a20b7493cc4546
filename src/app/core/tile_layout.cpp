/*
 * Chooses a grid, cuts the window into cells and fits each picture into its cell. Both layout
 * texts, the option's and the panel's, go through readTileGrid, so they accept the same forms and
 * differ only in their messages. layoutTiles produces the cells that tileAt later searches, so a
 * hit-test should use the cells of the layout on screen. All of it is integer arithmetic, widened
 * to 64 bits where products or sums could overflow.
 */
#include "app/core/tile_layout.hpp"

#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace lumetta::app {

bool PixelRect::Contains(std::int32_t x, std::int32_t y) const {
  // Right and bottom edges are excluded: X 0 with Width 100 holds 99 but not 100, so a point on a
  // shared border belongs to one cell. The sums are 64-bit because X + Width can pass the 32-bit
  // range.
  return x >= X && y >= Y && std::int64_t{x} < std::int64_t{X} + Width &&
         std::int64_t{y} < std::int64_t{Y} + Height;
}

TileGrid gridForTileCount(std::size_t tiles) {
  if (tiles <= 1) return {1, 1};
  if (tiles == 2) return {2, 1};
  if (tiles <= 4) return {2, 2};
  if (tiles <= 6) return {3, 2};
  if (tiles <= 9) return {3, 3};
  if (tiles <= 12) return {4, 3};
  return {4, 4};
}

TileGrid gridInUse(const std::optional<TileGrid>& chosen, std::size_t tiles) {
  // A chosen 2x2 with 5 tiles gives way to 3x2; with 3 tiles it stays.
  if (chosen && chosen->Cells() >= tiles) return *chosen;
  return gridForTileCount(tiles);
}

namespace {

std::optional<std::uint32_t> gridNumber(std::string_view s) {
  std::uint32_t v = 0;
  if (s.empty() || s.size() > 2) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check refuses trailing characters such as "3a"; from_chars itself takes no leading '+'
  // or space.
  if (ec != std::errc() || end != s.data() + s.size() || v < 1 || v > kMaxTiles) return std::nullopt;
  return v;
}

// Splits length into count parts; the last takes what the division leaves.
std::uint32_t partStart(std::uint32_t length, std::uint32_t count, std::uint32_t i) {
  // Multiplying before dividing keeps the parts within a pixel of each other: 100 in 3 starts at
  // 0, 33 and 66 and ends at 100.
  return static_cast<std::uint32_t>(std::uint64_t{length} * i / count);
}

}  // namespace

namespace {

// What a layout text must look like, in the command line's refusal and the panel's.
constexpr std::string_view kGridForm = "columns x rows, e.g. 3x2 (each 1 to 16, at most 16 cells)";

std::optional<TileGrid> readTileGrid(std::string_view text) {
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  auto cols = gridNumber(text.substr(0, x));
  auto rows = gridNumber(text.substr(x + 1));
  // Each number may be in range and the product still too large: 5x4 is 20 cells and is refused.
  if (!cols || !rows || std::size_t{*cols} * *rows > kMaxTiles) return std::nullopt;
  return TileGrid{*cols, *rows};
}

}  // namespace

base::Result<TileGrid> parseTileGrid(std::string_view text) {
  if (auto grid = readTileGrid(text)) return *grid;
  return base::Fail(base::Errorf("invalid --layout {:?}: want {}", text, kGridForm));
}

base::Result<std::optional<TileGrid>> chooseTileLayout(std::string_view text, std::size_t tiles) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  // Success holding an empty optional means the automatic grid, unlike a failed Result.
  if (text.empty() || text == "auto") return std::optional<TileGrid>{};
  // The user typed into the panel's Layout field, not an option: the refusal says so.
  auto grid = readTileGrid(text);
  if (!grid) return base::Fail(base::Errorf("invalid layout {:?}: want auto or {}", text, kGridForm));
  if (grid->Cells() < tiles) {
    return base::Fail(base::Errorf("layout {} has {} {} for {} tiles", text, grid->Cells(),
                                   grid->Cells() == 1 ? "cell" : "cells", tiles));
  }
  return std::optional<TileGrid>{*grid};
}

PixelRect fitPicture(const PixelRect& cell, const PictureSize& picture) {
  if (picture.Width == 0 || picture.Height == 0 || cell.Width == 0 || cell.Height == 0) return cell;
  // Compare cell.W / cell.H with pic.W / pic.H without division.
  const std::uint64_t cellByPic = std::uint64_t{cell.Width} * picture.Height;
  const std::uint64_t picByCell = std::uint64_t{picture.Width} * cell.Height;
  PixelRect r = cell;
  if (cellByPic > picByCell) {  // the cell is wider: bars left and right
    // At least one pixel stays, since a very narrow picture would otherwise round down to zero
    // width.
    r.Width = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, picByCell / picture.Height));
    r.X = cell.X + static_cast<std::int32_t>((cell.Width - r.Width) / 2);
  } else if (cellByPic < picByCell) {  // taller: bars above and below
    // A 1920x1080 picture in an 800x600 cell: 864000 < 1152000, so the height is 864000 / 1920 =
    // 450 and Y moves down by 75.
    r.Height = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, cellByPic / picture.Width));
    r.Y = cell.Y + static_cast<std::int32_t>((cell.Height - r.Height) / 2);
  }
  return r;
}

std::vector<TileCell> layoutTiles(const TileGrid& grid, std::uint32_t windowWidth, std::uint32_t windowHeight,
                                  std::span<const PictureSize> pictures,
                                  std::optional<std::size_t> fullView) {
  std::vector<TileCell> cells(pictures.size());
  // A zero column or row count would divide by zero below.
  const std::uint32_t cols = std::max<std::uint32_t>(1, grid.Columns);
  const std::uint32_t rows = std::max<std::uint32_t>(1, grid.Rows);
  // An index past the pictures is ignored and the normal grid is drawn, instead of hiding every
  // tile.
  const bool full = fullView && *fullView < pictures.size();
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    TileCell& c = cells[i];
    if (full) {
      c.Shown = i == *fullView;
      c.Cell = c.Shown ? PixelRect{0, 0, windowWidth, windowHeight} : PixelRect{};
    } else if (i >= std::size_t{cols} * rows) {
      c.Shown = false;  // no cell left for it
    } else {
      const auto col = static_cast<std::uint32_t>(i % cols);
      const auto row = static_cast<std::uint32_t>(i / cols);
      const std::uint32_t x0 = partStart(windowWidth, cols, col);
      // Each cell ends where the next begins, so rounding leaves no gap or overlap.
      const std::uint32_t x1 = partStart(windowWidth, cols, col + 1);
      const std::uint32_t y0 = partStart(windowHeight, rows, row);
      const std::uint32_t y1 = partStart(windowHeight, rows, row + 1);
      c.Cell = PixelRect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), x1 - x0, y1 - y0};
    }
    c.Picture = c.Shown ? fitPicture(c.Cell, pictures[i]) : PixelRect{};
  }
  return cells;
}

std::optional<std::size_t> tileAt(std::span<const TileCell> cells, std::int32_t x, std::int32_t y) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Tests the whole cell, so a point on the bars beside a picture still finds its tile.
    if (cells[i].Shown && cells[i].Cell.Contains(x, y)) return i;
  }
  return std::nullopt;
}

}  // namespace lumetta::app
