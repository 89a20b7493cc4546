#include "app/core/tile_args.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "app/core/cli_help.hpp"

namespace lumetta::app {

namespace {

// UUIDs name the same flow whatever the case of their hex digits.
bool sameUUID(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<TileGrid> refuse(std::ostream& err, const std::string& why) {
  err << why << '\n';
  printUsage(err);
  return std::nullopt;
}

}  // namespace

std::optional<TileGrid> checkTileArgs(const appArgs& args, bool layoutGiven, std::ostream& err) {
  const std::vector<std::string>& ids = args.VideoFlowIds;
  if (ids.size() > kMaxTiles) {
    return refuse(
        err, fmt::format("at most {} video flows (-v) make one grid; {} were given", kMaxTiles, ids.size()));
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // One empty -v is no video, as it always was; in a grid it would be a tile without a flow, which
    // the session refuses, and nothing would play.
    if (ids[i].empty() && ids.size() > 1) {
      return refuse(err, fmt::format("-v {} is empty; each tile needs a video flow UUID", i + 1));
    }
    if (ids[i].empty()) continue;
    for (std::size_t j = 0; j < i; ++j) {
      if (sameUUID(ids[i], ids[j])) {
        return refuse(
            err, fmt::format("video flow {} is given twice (-v {} and {}); each tile needs a flow of its own",
                             ids[i], j + 1, i + 1));
      }
    }
  }
  const std::size_t tiles = std::max<std::size_t>(1, ids.size());
  if (!layoutGiven) return gridForTileCount(tiles);
  auto grid = parseTileGrid(args.Layout);
  if (!grid) return refuse(err, grid.error().Text());
  if (grid->Cells() < tiles) {
    return refuse(err,
                  fmt::format("--layout {} has {} cells for {} tiles", args.Layout, grid->Cells(), tiles));
  }
  return *grid;
}

}  // namespace lumetta::app
