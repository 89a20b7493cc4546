/*
 * Exercises the editing of the tiles beside tile 1 and of the grid's layout on a plain
 * TileEditorState, with no window drawn. Moves, removals and additions change the list in place,
 * and a refused addition leaves its reason in problem. A layout goes through two steps:
 * layoutAccepted judges the typed text and writes or clears layoutProblem, then applyLayout sets
 * the grid if the text is accepted.
 */
#include "app/overlay/tile_editor.hpp"

#include <gtest/gtest.h>

namespace lumetta::app {
namespace {

using playback::FeedConfig;

// Tile 1 is not in the state's list, so addTile gets it separately to find duplicates of it and to
// count it.
const FeedConfig kFirst{"/dev/shm/a", "5fbec3b1-1b0f-417d-9059-8b94a47197ed", true};
const std::string kU2 = "0a5bd1d4-69a4-4f0f-b4a5-44e6d1b43a11";
const std::string kU3 = "b3bb5be7-9fe9-4324-a5bb-4c70e1084449";
const std::string kU4 = "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d02";

std::vector<std::string> uuids(const TileEditorState& s) {
  std::vector<std::string> out;
  for (const FeedConfig& t : s.tiles) out.push_back(t.UUID);
  return out;
}

TEST(TileEditor, MovesAndRemovesWithinTheList) {
  TileEditorState s;
  s.tiles = {{"/d", kU2, true}, {"/d", kU3, true}, {"/d", kU4, true}};
  moveTileUp(s, 0);  // the first cannot go up
  EXPECT_EQ(uuids(s), (std::vector<std::string>{kU2, kU3, kU4}));
  moveTileUp(s, 2);
  EXPECT_EQ(uuids(s), (std::vector<std::string>{kU2, kU4, kU3}));
  moveTileDown(s, 2);  // the last cannot go down
  moveTileDown(s, 0);
  EXPECT_EQ(uuids(s), (std::vector<std::string>{kU4, kU2, kU3}));
  // An index beyond the list is ignored, so only the next call removes a tile.
  removeTile(s, 7);
  removeTile(s, 1);
  EXPECT_EQ(uuids(s), (std::vector<std::string>{kU4, kU3}));
}

TEST(TileEditor, AddsATypedFlowOrSaysWhyNot) {
  struct Case {
    std::string domain, uuid;
    std::vector<FeedConfig> before;
    bool added;
    // Empty where the wording is left open; a refusal must still give some reason.
    std::string problemStart;
  };
  // Fifteen further tiles and tile 1 fill the grid's 16 places.
  const std::vector<FeedConfig> full(15, FeedConfig{"/d", kU2, true});
  const Case cases[] = {
      {" /dev/shm/b ", " " + kU2 + "\t", {}, true, ""},
      {"/dev/shm/b", "", {}, false, "A tile needs a flow UUID"},
      {"", kU2, {}, false, "Enter the tile domain"},
      {"/dev/shm/b", "not-a-uuid", {}, false, ""},
      {kFirst.Domain, kFirst.UUID, {}, false, "That flow is a tile already"},
      {"/dev/shm/b", kU3, {{"/dev/shm/b", kU3, true}}, false, "That flow is a tile already"},
      {"/dev/shm/c", kU3, {{"/dev/shm/b", kU3, true}}, true, ""},  // another domain, another flow
      {"/dev/shm/b", kU4, full, false, "The grid holds 16 tiles at most"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain + " " + c.uuid);
    TileEditorState s;
    s.tiles = c.before;
    s.domain = c.domain;
    s.uuid = c.uuid;
    EXPECT_EQ(addTile(s, kFirst), c.added) << s.problem;
    EXPECT_EQ(s.tiles.size(), c.before.size() + (c.added ? 1 : 0));
    if (c.added) {
      EXPECT_TRUE(s.problem.empty());
      // The expected UUID skips the typed leading space and takes the 36 characters of a UUID,
      // which drops the trailing tab: the stored value must be trimmed.
      EXPECT_EQ(s.tiles.back().UUID, c.uuid.substr(c.uuid.find_first_not_of(' '), 36));
      EXPECT_TRUE(s.tiles.back().Active);
      EXPECT_TRUE(s.uuid.empty()) << "the field is cleared for the next one";
    } else {
      EXPECT_FALSE(s.problem.empty());
      EXPECT_TRUE(s.problem.starts_with(c.problemStart)) << s.problem;
    }
  }
}

TEST(TileEditor, LayoutIsCheckedForTheTilesAndSetOnlyWhenAccepted) {
  struct Case {
    std::string layout;
    // The cells have to hold one more than this: 4 further tiles make 5, too many for 2x2 but not
    // for 3x2.
    std::size_t further;  // tiles beside tile 1
    std::optional<TileGrid> before;
    bool accepted;
    std::optional<TileGrid> after;
    std::string problemStart;
  };
  const Case cases[] = {
      {"", 3, TileGrid{4, 4}, true, std::nullopt, ""},  // automatic again
      {"auto", 0, TileGrid{1, 2}, true, std::nullopt, ""},
      {" 3x2 ", 4, std::nullopt, true, TileGrid{3, 2}, ""},
      {"1x2", 1, std::nullopt, true, TileGrid{1, 2}, ""},
      {"2x2", 4, TileGrid{3, 2}, false, TileGrid{3, 2}, "layout 2x2 has 4 cells for 5 tiles"},
      {"1x1", 1, std::nullopt, false, std::nullopt, "layout 1x1 has 1 cell for 2 tiles"},
      {"9x9", 1, std::nullopt, false, std::nullopt, "invalid layout \""},
      {"3 by 2", 1, TileGrid{2, 1}, false, TileGrid{2, 1}, "invalid layout \""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    TileEditorState s;
    s.tiles.assign(c.further, FeedConfig{"/d", kU2, true});
    s.layout = c.layout;
    s.grid = c.before;
    // An old message, which the check must clear on success or replace on refusal.
    s.layoutProblem = "left from before";
    EXPECT_EQ(layoutAccepted(s), c.accepted);
    EXPECT_EQ(s.grid, c.before) << "checking alone changes no grid";
    EXPECT_TRUE(s.layoutProblem.starts_with(c.problemStart)) << s.layoutProblem;
    EXPECT_EQ(s.layoutProblem.empty(), c.accepted);
    // A refused layout leaves the grid as it was, while an empty text or "auto" resets it to no
    // fixed grid.
    applyLayout(s);
    EXPECT_EQ(s.grid, c.after);
  }
}

}  // namespace
}  // namespace lumetta::app
