/*
 * Checks how a window is divided among video tiles and how a grid is read from text. layoutTiles
 * turns a grid, a window size and the picture sizes into one TileCell per picture, and tileAt
 * searches that list for the tile under a point. parseTileGrid reads bare "columns x rows" text,
 * while chooseTileLayout also takes blanks, "auto" and a tile count that the grid must hold.
 * Expected values are whole pixels, so each table also pins down the rounding.
 */
#include "app/core/tile_layout.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace lumetta::app {
namespace {

// Bars come from centring the scaled picture: at 1000x400 a 1920x1080 picture is 400 * 1920 / 1080
// = 711 wide, and (1000 - 711) / 2 gives x = 144, both rounded down.
TEST(TileLayout, CellsShareTheWindowAndPicturesKeepTheirAspect) {
  // The zero-sized picture stands for a size not known yet; its expected picture rectangle is the
  // whole cell.
  const PictureSize hd{1920, 1080}, sd{720, 576}, unknown{};
  struct Case {
    const char* name;
    TileGrid grid;
    std::uint32_t w, h;
    std::vector<PictureSize> pictures;
    // Holds an entry for each picture, even one beyond the grid's cells, which is expected with
    // empty rectangles and Shown false.
    std::vector<TileCell> want;
  };
  const Case cases[] = {
      {"one tile fills the window",
       {1, 1},
       1920,
       1080,
       {hd},
       {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true}}},
      {"a wider window gets bars left and right",
       {1, 1},
       1000,
       400,
       {hd},
       {{{0, 0, 1000, 400}, {144, 0, 711, 400}, true}}},
      {"a taller window gets bars above and below",
       {1, 1},
       800,
       800,
       {hd},
       {{{0, 0, 800, 800}, {0, 175, 800, 450}, true}}},
      {"2x2 row by row",
       {2, 2},
       1920,
       1080,
       {hd, sd, unknown},
       {{{0, 0, 960, 540}, {0, 0, 960, 540}, true},
        {{960, 0, 960, 540}, {1102, 0, 675, 540}, true},
        {{0, 540, 960, 540}, {0, 540, 960, 540}, true}}},
      {"an uneven division spreads the spare pixels",
       {3, 1},
       100,
       30,
       {unknown, unknown, unknown},
       {{{0, 0, 33, 30}, {0, 0, 33, 30}, true},
        {{33, 0, 33, 30}, {33, 0, 33, 30}, true},
        {{66, 0, 34, 30}, {66, 0, 34, 30}, true}}},
      {"a tile beyond the cells is not shown",
       {2, 1},
       200,
       100,
       {unknown, unknown, hd},
       {{{0, 0, 100, 100}, {0, 0, 100, 100}, true},
        {{100, 0, 100, 100}, {100, 0, 100, 100}, true},
        {{}, {}, false}}},
      {"a sliver of a window still gets a picture a pixel wide",
       {1, 1},
       1,
       500,
       {hd},
       {{{0, 0, 1, 500}, {0, 249, 1, 1}, true}}},
      {"a zero-sized window",
       {2, 1},
       0,
       0,
       {hd, hd},
       {{{0, 0, 0, 0}, {0, 0, 0, 0}, true}, {{0, 0, 0, 0}, {0, 0, 0, 0}, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TileCell> got = layoutTiles(c.grid, c.w, c.h, c.pictures);
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same i.
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].Cell, c.want[i].Cell);
      EXPECT_EQ(got[i].Picture, c.want[i].Picture);
      EXPECT_EQ(got[i].Shown, c.want[i].Shown);
    }
  }
}

TEST(TileLayout, FullViewShowsOneTileAloneAndClicksFindIt) {
  const std::vector<PictureSize> pictures(4, PictureSize{1920, 1080});
  std::vector<TileCell> grid = layoutTiles({2, 2}, 1920, 1080, pictures);
  EXPECT_EQ(tileAt(grid, 0, 0), 0u);
  EXPECT_EQ(tileAt(grid, 959, 539), 0u);
  // Right and bottom edges belong to the next cell: with 960x540 cells, x = 959 is still tile 0
  // and x = 960 is tile 1.
  EXPECT_EQ(tileAt(grid, 960, 539), 1u);
  EXPECT_EQ(tileAt(grid, 960, 540), 3u);
  EXPECT_EQ(tileAt(grid, 1920, 0), std::nullopt);
  EXPECT_EQ(tileAt(grid, -1, 0), std::nullopt);

  // The last argument is a zero-based tile index. The result keeps all four entries, with only
  // this one shown.
  std::vector<TileCell> full = layoutTiles({2, 2}, 1920, 1080, pictures, 2);
  for (std::size_t i = 0; i < full.size(); ++i) EXPECT_EQ(full[i].Shown, i == 2) << i;
  EXPECT_EQ(full[2].Cell, (PixelRect{0, 0, 1920, 1080}));
  // In the grid this point lies in tile 0's cell, so the answer 2 shows that hidden tiles take no
  // clicks.
  EXPECT_EQ(tileAt(full, 10, 10), 2u);
  // A full view of a tile that is not there shows the grid.
  EXPECT_EQ(layoutTiles({2, 2}, 1920, 1080, pictures, 9)[3].Cell, grid[3].Cell);
}

TEST(TileGridText, ParsedOrRefused) {
  EXPECT_EQ(parseTileGrid("3x2").value(), (TileGrid{3, 2}));
  EXPECT_EQ(parseTileGrid("16x1").value(), (TileGrid{16, 1}));
  EXPECT_EQ(parseTileGrid("1X16").value(), (TileGrid{1, 16}));
  // 5x4 fails on its 20 cells although each side is within 16; blanks are refused here, unlike in
  // chooseTileLayout.
  for (const char* bad : {"", "x", "3", "3x", "x2", "0x2", "3x0", "5x4", "17x1", "-1x2", "3x2x1", " 3x2",
                          "3x2 ", "+3x2", "3*2", "99999999999x1"}) {
    EXPECT_FALSE(parseTileGrid(bad).has_value()) << bad;
  }
}

TEST(TileLayout, PanelLayoutTextGivesAGridAutomaticOrTheRefusal) {
  struct Case {
    const char* text;
    std::size_t tiles;
    std::optional<TileGrid> grid;  // when accepted; nullopt: automatic
    const char* refusal;           // empty when accepted
  };
  const Case cases[] = {
      {"", 5, std::nullopt, ""},
      {"  auto ", 16, std::nullopt, ""},
      {"3x2", 5, TileGrid{3, 2}, ""},
      {" 4X4\t", 16, TileGrid{4, 4}, ""},
      {"1x16", 2, TileGrid{1, 16}, ""},
      {"2x2", 5, std::nullopt, "layout 2x2 has 4 cells for 5 tiles"},
      {"1x1", 2, std::nullopt, "layout 1x1 has 1 cell for 2 tiles"},
      // The panel's own wording: the user typed into a field, not an option.
      {"5x4", 2, std::nullopt,
       "invalid layout \"5x4\": want auto or columns x rows, e.g. 3x2 (each 1 to 16, at most 16 cells)"},
      {"0x2", 1, std::nullopt, "invalid layout \"0x2\": want auto or "},
      {"3", 1, std::nullopt, "invalid layout \"3\": want auto or "},
      {"automatic", 1, std::nullopt, "invalid layout \"automatic\": want auto or "},
      {"2x-1", 1, std::nullopt, "invalid layout \"2x-1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = chooseTileLayout(c.text, c.tiles);
    if (std::string_view(c.refusal).empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      // The result wraps an optional of its own: success holding nullopt means automatic, which is
      // not a refusal.
      EXPECT_EQ(*got, c.grid);
    } else {
      ASSERT_FALSE(got);
      // Compared as a prefix, so a case may give just the start of a long message.
      EXPECT_TRUE(got.error().Text().starts_with(c.refusal)) << got.error().Text();
    }
  }
}

}  // namespace
}  // namespace lumetta::app
