// The settings panel's "Flows" list: what a click on a flow fills in, and how flows that cannot be
// played are shown.
#include "app/overlay/flow_list.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "overlay_harness.hpp"

namespace lumetta::app {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// A flow that can be played: v210, no error, live. The age of 20'000'000 ns is what the row text
// shows as 20ms. Tests that need a refusal start from this and change one field.
mxl::FlowSummary videoFlow() {
  mxl::FlowSummary f;
  f.id = "5fbec3b1-1b0f-417d-9059-8b94a47197ed";
  f.format = mxl::MXL_DATA_FORMAT_VIDEO;
  f.label = "Cam 1";
  f.mediaType = "video/v210";
  f.rate = {50, 1};
  f.width = 1920;
  f.height = 1080;
  f.newestAgeNs = 20'000'000;
  f.live = true;
  return f;
}

// The word size is in bytes: 4 is the 32-bit float that can be played, 8 gives the 64-bit flow
// that pickFlow refuses. Neither live nor an age is set, and the list shows such a row as "no
// data".
mxl::FlowSummary audioFlow(std::uint32_t wordSize = 4) {
  mxl::FlowSummary f;
  f.id = "b3bb5be7-9fe9-4324-a5bb-4c70e1084449";
  f.format = mxl::MXL_DATA_FORMAT_AUDIO;
  f.label = "Mix";
  f.mediaType = "audio/float32";
  f.rate = {48000, 1};
  f.channelCount = 2;
  f.wordSize = wordSize;
  return f;
}

TEST(AddFlowAsTile, AddsAListedVideoFlowToTheGridOrSaysWhyNot) {
  const std::string cam1 = videoFlow().id;
  const std::string cam2 = "0a5bd1d4-69a4-4f0f-b4a5-44e6d1b43a11";
  const std::string cam3 = "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d02";
  mxl::FlowSummary second = videoFlow();
  second.id = cam2;
  // Differs from the second flow by its error alone, so the refusal in the last case can come from
  // nothing else.
  mxl::FlowSummary broken = second;
  broken.error = "flow record version 7 is not supported";
  const playback::FeedConfig tile3{"/dev/shm/cams", cam3, true};
  // Fifteen extra tiles and tile 1 make 16, a full grid. Their domain is not the listed one and
  // the flow offered has another id, so the count is the reason for the refusal and not a
  // duplicate.
  const std::vector<playback::FeedConfig> fifteen(15, playback::FeedConfig{"/dev/shm/other", cam3, true});
  struct Case {
    const char* name;
    std::string videoUUID;  // tile 1, in /dev/shm/cams
    std::vector<playback::FeedConfig> before;
    std::string listedIn;
    mxl::FlowSummary flow;
    // The expected return value. When it is false, the video field and the tiles must come out
    // just as they went in.
    bool added;
    std::string wantVideoUUID;
    std::vector<std::string> wantTiles;  // "domain uuid"
    std::string problem;
  };
  const std::vector<Case> cases{
      {"a second flow makes a grid",
       cam1,
       {},
       "/dev/shm/cams",
       second,
       true,
       cam1,
       {"/dev/shm/cams " + cam2},
       ""},
      {"appended after the others",
       cam1,
       {tile3},
       "/dev/shm/cams",
       second,
       true,
       cam1,
       {"/dev/shm/cams " + cam3, "/dev/shm/cams " + cam2},
       ""},
      {"with no video feed it becomes tile 1", "", {}, "/dev/shm/cams", second, true, cam2, {}, ""},
      {"the same id in another domain is another flow",
       cam1,
       {},
       "/dev/shm/far",
       videoFlow(),
       true,
       cam1,
       {"/dev/shm/far " + cam1},
       ""},
      {"tile 1 itself",
       cam1,
       {},
       "/dev/shm/cams",
       videoFlow(),
       false,
       cam1,
       {},
       "That flow is a tile already"},
      {"a tile already",
       cam1,
       {tile3},
       "/dev/shm/cams",
       [&] {
         // Takes the id of the tile already in the grid and is listed in the same domain. Both
         // must match to make a duplicate; the case with /dev/shm/far has a matching id only and
         // is added.
         mxl::FlowSummary f = videoFlow();
         f.id = cam3;
         return f;
       }(),
       false,
       cam1,
       {"/dev/shm/cams " + cam3},
       "That flow is a tile already"},
      {"a 17th", cam1, fifteen, "/dev/shm/cams", second, false, cam1,
       std::vector<std::string>(15, "/dev/shm/other " + cam3), "The grid holds 16 tiles at most"},
      {"audio",
       cam1,
       {},
       "/dev/shm/cams",
       audioFlow(),
       false,
       cam1,
       {},
       "Only a v210 video flow can be a tile"},
      {"unplayable video",
       cam1,
       {},
       "/dev/shm/cams",
       broken,
       false,
       cam1,
       {},
       "Only a v210 video flow can be a tile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeedEditorState s = NewFeedEditorState("/dev/shm/cams", c.videoUUID, "/dev/shm/mxl", "", false);
    s.tiles.tiles = c.before;
    // A message from an earlier click is planted first: a successful add has to clear it, and a
    // refusal has to replace it with its own reason.
    s.tiles.listProblem = "left from before";
    EXPECT_EQ(addFlowAsTile(s, c.listedIn, c.flow), c.added);
    EXPECT_EQ(s.videoUUID, c.wantVideoUUID);
    std::vector<std::string> tiles;
    for (const playback::FeedConfig& t : s.tiles.tiles) {
      EXPECT_TRUE(t.Active);
      // The domain is part of the compared text because an id alone does not identify a flow. The
      // order counts too, since a new tile goes to the end.
      tiles.push_back(t.Domain + " " + t.UUID);
    }
    EXPECT_EQ(tiles, c.wantTiles);
    EXPECT_EQ(s.tiles.listProblem, c.problem);
  }
}

TEST(PickFlow, FillsTheFieldOfItsKindWithTheListedDomain) {
  struct Case {
    const char* name;
    mxl::FlowSummary flow;
    bool picked;
    // All four fields are checked in each case: a video pick must leave the audio pair alone and
    // the other way round, and a refused pick must change none of them.
    std::string videoDomain, videoUUID, audioDomain, audioUUID;
  };
  mxl::FlowSummary broken = videoFlow();
  broken.error = "flow record version 7 is not supported";
  const std::vector<Case> cases{
      {"video", videoFlow(), true, "/dev/shm/cams", videoFlow().id, "/dev/shm/mxl", "typed"},
      {"audio", audioFlow(), true, "/dev/shm/mxl", "", "/dev/shm/cams", audioFlow().id},
      {"64-bit audio", audioFlow(8), false, "/dev/shm/mxl", "", "/dev/shm/mxl", "typed"},
      {"broken", broken, false, "/dev/shm/mxl", "", "/dev/shm/mxl", "typed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fields start in another domain than the listed one, so a pick that filled in the id and
    // forgot the domain would show. The audio id "typed" stands for the user's own input, which
    // only a picked audio flow may overwrite.
    FeedEditorState s = NewFeedEditorState("/dev/shm/mxl", "", "/dev/shm/mxl", "typed", false);
    EXPECT_EQ(pickFlow(s, "/dev/shm/cams", c.flow), c.picked);
    EXPECT_EQ(s.videoDomain, c.videoDomain);
    EXPECT_EQ(s.videoUUID, c.videoUUID);
    EXPECT_EQ(s.audioDomain, c.audioDomain);
    EXPECT_EQ(s.audioUUID, c.audioUUID);
  }
}

// The texts come from whoever writes the flow. Each control character (newline, DEL, ESC) becomes
// one question mark and printable ones stay, so ESC followed by [2J reads ?[2J. A newline let
// through would split the row in two.
TEST(FlowRowText, AWritersControlCharactersShowAsQuestionMarks) {
  mxl::FlowSummary f = videoFlow();
  f.label = "Cam\n1\x7f";
  f.mediaType = "video/\x1b[2Jv210";
  EXPECT_EQ(flowRowText(f), "Cam?1?  video/?[2Jv210  1920x1080  50/1  live 20ms");
  f.label.clear();
  // Compares the id and the two spaces after it, which shows that the id takes the label's column
  // and that no empty column is left before it.
  EXPECT_EQ(flowRowText(f).substr(0, f.id.size() + 2), f.id + "  ") << "no label: the id";
}

class FlowListDrawTest : public testing::OverlayHarness {
 protected:
  std::vector<std::string> draw(const FlowListSnapshot& snap) {
    return Frame([&] {
      // DrawFlowList adds its items to the current window, so a window has to be open around it.
      // The editor state is a member and carries over from one frame to the next.
      ImGui::Begin("Flows test");
      DrawFlowList(state, snap);
      ImGui::End();
    });
  }
  FeedEditorState state = NewFeedEditorState("/dev/shm/mxl", "", "/dev/shm/mxl", "", false);
};

TEST_F(FlowListDrawTest, ShowsRowsReasonsAndDomainErrors) {
  mxl::FlowSummary data = videoFlow();
  // The media type still begins with "video/", yet the row must give the data flow's reason. The
  // format is what sets this flow apart.
  data.format = mxl::MXL_DATA_FORMAT_DATA;
  data.mediaType = "video/smpte291";
  data.label = "Captions";
  FlowListSnapshot snap;
  snap.refreshes = 1;
  // One of the two domains fails to list. Its error has to appear without hiding the rows of the
  // other.
  snap.entered = {"/dev/shm/mxl", "/dev/shm/gone"};
  snap.domains = {{"/dev/shm/mxl", "", {videoFlow(), audioFlow(8), data}},
                  {"/dev/shm/gone", "list MXL domain /dev/shm/gone: No such file or directory", {}}};
  const auto lines = draw(snap);
  EXPECT_THAT(lines, Contains("/dev/shm/mxl"));
  EXPECT_THAT(lines, Contains("Cam 1  video/v210  1920x1080  50/1  live 20ms"));
  EXPECT_THAT(lines, Contains("Mix  audio/float32  2 ch  48000/1  no data"));
  EXPECT_THAT(lines, Contains("64-bit samples: Lumetta plays 32-bit float audio"));
  EXPECT_THAT(lines, Contains("data flow: Lumetta plays video and audio"));
  EXPECT_THAT(lines, Contains("list MXL domain /dev/shm/gone: No such file or directory"));
}

TEST_F(FlowListDrawTest, TheAddAsTileHintAndRefusalShowOnlyWhenTheyApply) {
  FlowListSnapshot snap;
  snap.refreshes = 1;
  snap.entered = {"/dev/shm/mxl"};
  snap.domains = {{"/dev/shm/mxl", "", {videoFlow()}}};
  const std::string hint = "Right-click a video flow to add it as a tile";
  EXPECT_THAT(draw(snap), Not(Contains(hint))) << "a single flow's list keeps its look";
  // One extra tile makes this a grid, and from then on the hint applies. The refusal text is state
  // left by addFlowAsTile and is drawn along with the list.
  state.tiles.tiles = {{"/dev/shm/mxl", "0a5bd1d4-69a4-4f0f-b4a5-44e6d1b43a11", true}};
  state.tiles.listProblem = "That flow is a tile already";
  const auto lines = draw(snap);
  EXPECT_THAT(lines, Contains(hint));
  EXPECT_THAT(lines, Contains("That flow is a tile already"));
}

// Three different kinds of "nothing to show": no domain entered, a domain entered but no refresh
// finished yet (refreshes is still 0), and a refresh that found the domain empty.
TEST_F(FlowListDrawTest, SaysWhatIsMissingBeforeAnyListing) {
  EXPECT_THAT(draw(FlowListSnapshot{}), Contains("Enter a domain to see its flows"));
  FlowListSnapshot entered;
  entered.entered = {"/dev/shm/mxl"};
  EXPECT_THAT(draw(entered), Contains("Listing flows..."));
  FlowListSnapshot empty;
  empty.refreshes = 1;
  empty.entered = {"/dev/shm/mxl"};
  empty.domains = {{"/dev/shm/mxl", "", {}}};
  EXPECT_THAT(draw(empty), Contains("No flows"));
}

}  // namespace
}  // namespace lumetta::app
