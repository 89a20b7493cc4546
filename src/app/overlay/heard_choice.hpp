#pragma once
// The settings panel's choice of the heard tile, beside keys 1-9 and 0 and a click on a cell: one
// radio button per tile of the grid, the heard one set, and the heard tile's name. Main thread only.
#include <cstddef>
#include <optional>
#include <span>

#include "app/overlay/tile_cells.hpp"

namespace lumetta::app {

// Draws the choice for a grid (two cells or more); the tile the user picked, when another than
// the heard one was picked this frame.
std::optional<std::size_t> DrawHeardChoice(std::span<const TileCellView> cells);

}  // namespace lumetta::app
