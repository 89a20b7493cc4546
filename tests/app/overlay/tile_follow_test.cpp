// The settings panel's tile list and a playlist's grids: which list the panel shows as entries
// change, what happens to edits not applied yet, and the names Apply sends.
#include "app/overlay/tile_follow.hpp"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/overlay/settings_window.hpp"
#include "overlay_harness.hpp"

namespace lumetta::app {
namespace {

using playback::FeedConfig;
using playback::SessionConfig;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kU1 = "5fbec3b1-1b0f-417d-9059-8b94a47197ed";
const std::string kU2 = "0a5bd1d4-69a4-4f0f-b4a5-44e6d1b43a11";
const std::string kU3 = "b3bb5be7-9fe9-4324-a5bb-4c70e1084449";
const std::string kU4 = "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d02";
const std::string kU5 = "7c0b0a1e-0000-4000-8000-000000000005";
const FeedConfig kCam1{"/dev/shm/a", kU1, true};
const FeedConfig kCam2{"/dev/shm/b", kU2, true};
const FeedConfig kCam3{"/dev/shm/a", kU3, true};
const FeedConfig kCam4{"/dev/shm/a", kU4, true};
const FeedConfig kCam5{"/dev/shm/a", kU5, true};

// No tiles beside the video feed, which is what makes it a single flow's entry and not a grid.
SessionConfig single(const FeedConfig& video) {
  SessionConfig s;
  s.Video = video;
  return s;
}

// A playlist entry's grid as the controller desires it: tile 1 is the video feed.
SessionConfig grid(std::vector<FeedConfig> flows, std::vector<std::string> labels = {}) {
  SessionConfig s;
  // The list must not be empty, as the first flow is taken out as tile 1. Labels count from tile 1
  // as well and may be fewer than the flows; the tiles past their end have no name.
  s.Video = flows.front();
  s.Tiles.assign(flows.begin() + 1, flows.end());
  s.TileLabels = std::move(labels);
  return s;
}

// What the panel shows: "uuid label" for tile 1 (the Video fields) and each further tile.
std::vector<std::string> rows(const FeedEditorState& s) {
  const auto row = [&](const FeedConfig& f) {
    // The name is looked up by flow and not by position, so it goes along with a tile that is
    // moved.
    const std::string label = tileLabel(s.tiles, f);
    return f.Domain + " " + f.UUID.substr(0, 8) + (label.empty() ? "" : " " + label);
  };
  // Tile 1 is read from the typed fields, so the row shows an edit there even before it is
  // applied.
  std::vector<std::string> out{row(FeedConfig{s.videoDomain, s.videoUUID, true})};
  for (const FeedConfig& t : s.tiles.tiles) out.push_back(row(t));
  return out;
}

TEST(TileFollow, TheListFollowsTheGridThatPlaysAndKeepsEditsNotApplied) {
  const SessionConfig g1 = grid({kCam1, kCam2, kCam3}, {"Cam 1", "", "Cam 3"});
  // Shares two flows with g1, in the other order and without their names: after the change "Cam 3"
  // must be gone, not carried over.
  const SessionConfig g2 = grid({kCam4, kCam3, kCam2}, {"Four"});
  struct Case {
    const char* name;
    SessionConfig first;
    std::function<void(FeedEditorState&)> edit;  // between the two sessions; null: none
    SessionConfig second;
    std::vector<std::string> rows;
    // Whether the panel notes that it holds edits while something else plays.
    bool editsKept;
  };
  const Case cases[] = {
      {"a grid entry after a single flow's: its tiles, names and tile 1",
       single(kCam5),
       nullptr,
       g1,
       {"/dev/shm/a 5fbec3b1 Cam 1", "/dev/shm/b 0a5bd1d4", "/dev/shm/a b3bb5be7 Cam 3"},
       false},
      {"the next grid entry replaces an unedited list",
       g1,
       nullptr,
       g2,
       {"/dev/shm/a d3b6a7e2 Four", "/dev/shm/a b3bb5be7", "/dev/shm/b 0a5bd1d4"},
       false},
      {"a moved tile is an edit: kept",
       g1,
       [](FeedEditorState& s) { moveTileUp(s.tiles, 1); },
       g2,
       {"/dev/shm/a 5fbec3b1 Cam 1", "/dev/shm/a b3bb5be7 Cam 3", "/dev/shm/b 0a5bd1d4"},
       true},
      {"moved and moved back is no edit",
       g1,
       [](FeedEditorState& s) {
         // The second move undoes the first. The list equals the one last followed, so it counts
         // as unedited and the next grid replaces it.
         moveTileUp(s.tiles, 1);
         moveTileDown(s.tiles, 0);
       },
       g2,
       {"/dev/shm/a d3b6a7e2 Four", "/dev/shm/a b3bb5be7", "/dev/shm/b 0a5bd1d4"},
       false},
      {"a typed tile 1 is an edit: kept",
       g1,
       [](FeedEditorState& s) { s.videoUUID = kU5; },
       g2,
       {"/dev/shm/a 7c0b0a1e", "/dev/shm/b 0a5bd1d4", "/dev/shm/a b3bb5be7 Cam 3"},
       true},
      {"every tile removed is an edit: kept",
       g1,
       [](FeedEditorState& s) { s.tiles.tiles.clear(); },
       g2,
       {"/dev/shm/a 5fbec3b1 Cam 1"},
       true},
      {"edits that are what plays next: nothing to keep",
       g1,
       [](FeedEditorState& s) {
         // The same tiles in the order the next session plays them. Panel and session agree, so
         // there is nothing to keep, and the names are taken from the session, which has none.
         s.tiles.tiles = {kCam3, kCam2};
       },
       grid({kCam1, kCam3, kCam2}),
       {"/dev/shm/a 5fbec3b1", "/dev/shm/a b3bb5be7", "/dev/shm/b 0a5bd1d4"},
       false},
      {"the same flows with new names",
       g1,
       nullptr,
       grid({kCam1, kCam2, kCam3}, {"", "Two"}),
       {"/dev/shm/a 5fbec3b1", "/dev/shm/b 0a5bd1d4 Two", "/dev/shm/a b3bb5be7"},
       false},
      {"tile 1 removed (Remove under Video) is the user's own: no note, the domain kept",
       g1,
       [](FeedEditorState& s) { s.videoUUID.clear(); },
       [&] {
         // Only the video feed is taken out; the further tiles and the labels stay those of g1.
         // The panel's UUID field is empty too, so the two agree, and the domain remains in its
         // field.
         SessionConfig removed = g1;
         removed.Video = FeedConfig{};
         return removed;
       }(),
       {"/dev/shm/a ", "/dev/shm/b 0a5bd1d4", "/dev/shm/a b3bb5be7 Cam 3"},
       false},
      // A single flow's entry leaves the Video fields as they were, as it always has.
      {"a single flow's entry after a grid: no tiles",
       g1,
       nullptr,
       single(kCam5),
       {"/dev/shm/a 5fbec3b1"},
       false},
      {"single flows never touch the typed fields",
       single(kCam4),
       [](FeedEditorState& s) { s.videoUUID = kU1; },
       single(kCam5),
       {"/typed 5fbec3b1"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with a domain that no session has, so "/typed" in a row shows that the fields were
    // left alone.
    FeedEditorState s = NewFeedEditorState("/typed", kU2, "", "", false);
    followPlayingGrid(s, c.first);
    if (c.edit) c.edit(s);
    followPlayingGrid(s, c.second);
    // Repeating a session must neither drop kept edits nor clear their note, nor raise the note
    // where there was none.
    followPlayingGrid(s, c.second);  // the same session again changes nothing
    EXPECT_EQ(rows(s), c.rows);
    EXPECT_EQ(s.tiles.editsKept, c.editsKept);
  }
}

TEST(TileFollow, ShowPlayingTilesDropsTheKeptEditsAndApplyClearsTheNote) {
  FeedEditorState s = NewFeedEditorState("/typed", kU1, "", "", false);
  followPlayingGrid(s, grid({kCam1, kCam2, kCam3}));
  // Takes out the second camera, so the list differs from the grid just followed and the next one
  // cannot replace it.
  removeTile(s.tiles, 0);
  followPlayingGrid(s, grid({kCam4, kCam5}, {"Four", "Five"}));
  ASSERT_TRUE(s.tiles.editsKept);
  // Loads the grid followed last, the one the edits had held back, with its names.
  showPlayingGrid(s);
  EXPECT_FALSE(s.tiles.editsKept);
  EXPECT_EQ(rows(s), (std::vector<std::string>{"/dev/shm/a d3b6a7e2 Four", "/dev/shm/a 7c0b0a1e Five"}));

  // Kept again, then applied: the edits are what plays, and the controller's echo is no news.
  removeTile(s.tiles, 0);
  s.tiles.tiles.push_back(kCam2);
  followPlayingGrid(s, grid({kCam1, kCam3}));
  ASSERT_TRUE(s.tiles.editsKept);
  // Apply sends the panel's own tiles, not those of the grid that was playing, and clears the note
  // at once without waiting for the session to change.
  const playback::SessionCommand c = applyFeeds(s);
  EXPECT_FALSE(s.tiles.editsKept);
  EXPECT_EQ(c.Session.Video, kCam4);
  EXPECT_EQ(c.Session.Tiles, (std::vector<FeedConfig>{kCam2}));
  // The session that comes back equals what the panel shows, so it raises no note. The name "Four"
  // is still there, although the grid followed in between had no names.
  followPlayingGrid(s, c.Session);
  EXPECT_FALSE(s.tiles.editsKept);
  EXPECT_EQ(rows(s), (std::vector<std::string>{"/dev/shm/a d3b6a7e2 Four", "/dev/shm/b 0a5bd1d4"}));
}

TEST(TileFollow, ApplySendsEachNameWithItsFlowWherEverTheTileWent) {
  FeedEditorState s = NewFeedEditorState("", "", "", "", false);
  // Four tiles with a gap in the names, so a name that stuck to its position would show up on the
  // wrong flow.
  followPlayingGrid(s, grid({kCam1, kCam2, kCam3, kCam4}, {"Cam 1", "", "Cam 3", "Cam 4"}));
  moveTileUp(s.tiles, 2);  // Cam 4 before Cam 3
  removeTile(s.tiles, 0);  // the unnamed one
  s.tiles.domain = kCam5.Domain;
  s.tiles.uuid = kCam5.UUID;
  // The further tiles go from 2, 3, 4 to 2, 4, 3 by the move, to 4, 3 by the removal, and to 4, 3,
  // 5 here.
  ASSERT_TRUE(addTile(s.tiles, FeedConfig{s.videoDomain, s.videoUUID, true}));
  playback::SessionCommand c = applyFeeds(s);
  EXPECT_EQ(c.Session.Video, kCam1);
  EXPECT_EQ(c.Session.Tiles, (std::vector<FeedConfig>{kCam4, kCam3, kCam5}));
  // One entry per tile with tile 1 first; the added flow has no name and gets an empty one, to
  // keep the places aligned.
  EXPECT_EQ(c.Session.TileLabels, (std::vector<std::string>{"Cam 1", "Cam 4", "Cam 3", ""}));

  // A flow typed into tile 1's place has no name; with no name left none is sent.
  s.videoUUID = kU5;
  s.tiles.tiles = {kCam2};
  c = applyFeeds(s);
  EXPECT_TRUE(c.Session.TileLabels.empty());
}

// A tile's buttons as they appear in its text line, between the number and the name. Tile 1 is the
// video feed and has none.
const std::string kButtons = " [ Up ] [ Down ] [ Remove ] ";

TEST(TileFollow, ApplyInAGridKeepsTheSoundThatPlaysUnlessTheAudioFieldsNameOne) {
  const FeedConfig heard{"/dev/shm/a", "2c1e0f3a-2b4d-4e6f-8a9b-0c1d2e3f4a5b", true};  // tile 1's group
  SessionConfig playing = grid({kCam1, kCam2, kCam3});
  playing.Audio = heard;
  playback::SessionSnapshot snap;
  snap.Desired = playing;
  FeedEditorState s = NewFeedEditorState("/dev/shm/a", kU1, "", "", false);
  s.tiles.tiles = {kCam2, kCam3};
  // Tells the editor which sound is playing. The audio fields stay empty, and Apply falls back on
  // this sound while there are further tiles.
  refreshFeedEditor(s, snap);
  moveTileUp(s.tiles, 1);
  EXPECT_EQ(applyFeeds(s).Session.Audio, heard) << "the grid is not silenced";

  s.audioDomain = "/dev/shm/b";
  s.audioUUID = kU5;
  EXPECT_EQ(applyFeeds(s).Session.Audio, (FeedConfig{"/dev/shm/b", kU5, true})) << "a typed sound wins";

  // A single flow's Apply sends the Audio fields as they are, as it always has.
  s.audioUUID.clear();
  s.tiles.tiles.clear();
  // With no further tiles the empty UUID field counts, so no audio is sent. The domain still in
  // its field does not go out on its own.
  EXPECT_EQ(applyFeeds(s).Session.Audio, FeedConfig{});
}

// Runs the real settings window over the tile editor. play() only stores a session; the next
// frame() hands it to the editor and draws the result.
class TileFollowPanel : public testing::OverlayHarness {
 protected:
  std::vector<std::string> frame() {
    return Frame([&] {
      // Comes before the drawing, so that a session set since the last frame is already in the
      // list this frame shows.
      refreshFeedEditor(state, snap.session);
      DrawSettingsWindow(open, statsOpen, 720, state, snap, sender, playlist);
    });
  }
  // A button of a tile's row (its number is the row's ImGui identifier scope).
  void clickInRow(int tile, const char* label) {
    ImGuiWindow* w = ImGui::FindWindowByName("Settings & Info");
    ASSERT_NE(w, nullptr);
    // Rebuilds the button's ImGui identifier: the window's ID seeds the hash of the row number,
    // and that seeds the hash of the label. The number must be hashed as an int, as ImGui does for
    // an integer scope, or the result names no button. The activation is handled in the next
    // frame.
    ImGui::ActivateItemByID(ImHashStr(label, 0, ImHashData(&tile, sizeof tile, w->ID)));
  }
  void play(const SessionConfig& desired) {
    playback::SessionSnapshot s;
    s.Desired = desired;
    snap.session = s;
  }

  bool open = true;
  bool statsOpen = false;
  FeedEditorState state = NewFeedEditorState("", "", "", "", false);
  OverlaySnapshots snap;
  testing::RecordingSender sender;
  PlaylistPanelFn playlist;
};

TEST_F(TileFollowPanel, ThePlaylistsTilesAreListedWithTheirNamesAndKeptEditsSaySo) {
  // The third name holds a control character, which the panel has to show as "?". The space after
  // it also ends the hex escape, which would go on through any hex digit that followed.
  play(grid({kCam1, kCam2, kCam3}, {"Cam 1", "", "Cam\x1b 3"}));
  auto lines = frame();
  EXPECT_THAT(lines, Contains("1  Cam 1  " + kU1 + "  (the video feed)"));
  EXPECT_THAT(lines, Contains("2" + kButtons + kU2 + "  /dev/shm/b"));
  EXPECT_THAT(lines, Contains("3" + kButtons + "Cam? 3  " + kU3 + "  /dev/shm/a"))
      << "a name from a file is printable";
  EXPECT_THAT(lines, Contains(HasSubstr("Video UUID")));
  EXPECT_EQ(state.videoUUID, kU1);

  clickInRow(3, "Up");
  // The click must be handled while the first grid still plays; only then is the move an edit that
  // the next session finds.
  frame();
  play(grid({kCam4, kCam5}));
  lines = frame();
  EXPECT_THAT(lines, Contains("2" + kButtons + "Cam? 3  " + kU3 + "  /dev/shm/a")) << "the edit stays";
  EXPECT_THAT(lines, Contains(HasSubstr("The playlist moved on")));
  Click("Settings & Info", "Show playing tiles");
  // This frame handles the button, and the one after it shows the list that was loaded.
  frame();
  lines = frame();
  EXPECT_THAT(lines, Contains("1  " + kU4 + "  (the video feed)"));
  EXPECT_THAT(lines, Contains("2" + kButtons + kU5 + "  /dev/shm/a"));
  EXPECT_THAT(lines, Not(Contains(HasSubstr("The playlist moved on"))));
  EXPECT_TRUE(sender.sent.empty()) << "nothing is sent before Apply";
}

TEST_F(TileFollowPanel, ALayoutTooSmallForAnEntrysTilesSaysWhatTheWindowShows) {
  state.tiles.layout = "2x1";
  // Sets the grid directly, as if the layout had been applied while fewer tiles were playing.
  state.tiles.grid = TileGrid{2, 1};
  // Two tiles fit the two cells, so there is no message yet.
  play(grid({kCam1, kCam2}));
  EXPECT_THAT(frame(), Not(Contains(HasSubstr("the grid follows the count"))));
  play(grid({kCam1, kCam2, kCam3, kCam4, kCam5}));
  // Five tiles do not fit 2x1, and the grid chosen by count is 3x2, with one of its six cells left
  // over. The message counts tile 1 among the five.
  EXPECT_THAT(frame(), Contains("2x1 has 2 cells for the 5 tiles playing: the grid follows the count (3x2)"));
}

}  // namespace
}  // namespace lumetta::app
