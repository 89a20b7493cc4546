#pragma once
// The command line's tiles: each -v is one, at most 16, no flow twice, and --layout holding them.
#include <optional>
#include <ostream>

#include "app/core/app_args.hpp"
#include "app/core/tile_layout.hpp"

namespace lumetta::app {

// The grid for the tiles, or none after writing the refusal and the usage to err.
std::optional<TileGrid> checkTileArgs(const appArgs& args, bool layoutGiven, std::ostream& err);

}  // namespace lumetta::app
