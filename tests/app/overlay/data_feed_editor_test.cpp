// The Data field of the feed editor: what Apply and Stop hand to the data feed.
#include "app/overlay/data_feed_editor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "overlay_harness.hpp"

namespace lumetta::app {
namespace {

using testing::OverlayHarness;

constexpr const char* kUuid = "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d03";

// Blanks around both fields are removed before the check, and an accepted feed is always active. A
// refused input gives no feed and leaves a text in problem; an accepted one leaves problem empty.
TEST(DataFeedToApplyTest, TableOfInputs) {
  struct Case {
    const char* name;
    std::string domain, uuid;
    std::optional<playback::FeedConfig> want;
    bool problem;
  };
  const std::vector<Case> cases = {
      {"a flow", "/dev/shm/mxl", kUuid, playback::FeedConfig{"/dev/shm/mxl", kUuid, true}, false},
      {"trimmed", "  /dev/shm/mxl ", std::string(" ") + kUuid + " ",
       playback::FeedConfig{"/dev/shm/mxl", kUuid, true}, false},
      {"no domain", "", kUuid, std::nullopt, true},
      {"not a UUID", "/dev/shm/mxl", "cam-a", std::nullopt, true},
      {"no UUID", "/dev/shm/mxl", "", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataFeedEditorState s;
    s.domain = c.domain;
    s.uuid = c.uuid;
    EXPECT_EQ(dataFeedToApply(s), c.want);
    EXPECT_EQ(!s.problem.empty(), c.problem) << s.problem;
  }
}

class DataFeedEditorTest : public OverlayHarness {
 protected:
  // The offer callback stands for the data feed. It records each feed before answering, so a
  // refused offer is counted too, and a test sets accept to false to play a busy feed.
  DataFeedEditorTest() {
    state.domain = "/dev/shm/mxl";
    state.uuid = kUuid;
    state.offer = [this](const playback::FeedConfig& f) {
      offered.push_back(f);
      return accept;
    };
  }
  // Draws the editor in a window with the title that the clicks refer to, and returns the texts of
  // that frame.
  std::vector<std::string> frame() {
    return Frame([&] {
      ImGui::Begin("Settings & Info");
      DrawDataFeedEditor(state, data);
      ImGui::End();
    });
  }
  DataFeedEditorState state;
  playback::DataSnapshot data;
  std::vector<playback::FeedConfig> offered;
  bool accept = true;
};

TEST_F(DataFeedEditorTest, ApplyHandsTheFeedOverAndStopEndsIt) {
  EXPECT_THAT(frame(), ::testing::Contains("State: not started"));
  // The button has been drawn once by now, and the frame after the click is the one in which the
  // editor reacts, so the offers are checked only after it.
  Click("Settings & Info", "Apply##data");
  frame();
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0], (playback::FeedConfig{"/dev/shm/mxl", kUuid, true}));
  // Playing: a Stop button, which hands over the same flow inactive.
  data.HasStatus = true;
  // No feed runs behind the editor, so the test itself reports the offered flow as playing, which
  // brings up the Stop button.
  data.Status.Feed = offered[0];
  data.Status.State = playback::StatePlaying;
  EXPECT_THAT(frame(), ::testing::Contains("State: playing"));
  Click("Settings & Info", "Stop##data");
  frame();
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[1], (playback::FeedConfig{"/dev/shm/mxl", kUuid, false}));
}

// The two failures stop at different points. A bad UUID is caught before the callback, so nothing
// is offered; a busy feed is offered once and its refusal becomes the message.
TEST_F(DataFeedEditorTest, ARefusedInputOrABusyFeedSaysSo) {
  state.uuid = "not-a-uuid";
  frame();
  Click("Settings & Info", "Apply##data");
  frame();
  EXPECT_TRUE(offered.empty());
  EXPECT_FALSE(state.problem.empty());
  state.uuid = kUuid;
  accept = false;
  frame();
  Click("Settings & Info", "Apply##data");
  frame();
  EXPECT_EQ(offered.size(), 1u);
  EXPECT_EQ(state.problem, "Data feed is busy; try again");
}

}  // namespace
}  // namespace lumetta::app

namespace lumetta::app {
namespace {

// While following, a flow is offered again on each call until it is accepted, and then not again
// while it stays the same. Two refusals and one acceptance make three offers. Losing the group's
// flow adds a fourth, the same flow made inactive, which stops it; before any flow was followed,
// the empty feed offers nothing.
TEST(FollowGroupDataTest, TheFeedFollowsTheGroupUntilTheUserChooses) {
  DataFeedEditorState s;
  std::vector<playback::FeedConfig> offered;
  bool accept = true;
  // accept is captured by reference, so changing it later changes the answer of the callback
  // already installed.
  s.offer = [&](const playback::FeedConfig& f) {
    offered.push_back(f);
    return accept;
  };
  const playback::FeedConfig a{"/dev/shm/mxl", kUuid, true}, none{};
  followGroupData(s, a);  // not following: nothing
  EXPECT_TRUE(offered.empty());
  s.followGroup = true;
  followGroupData(s, none);  // no data flow yet
  EXPECT_TRUE(offered.empty());
  accept = false;
  followGroupData(s, a);  // busy: tried again next frame
  followGroupData(s, a);
  accept = true;
  followGroupData(s, a);
  followGroupData(s, a);  // unchanged: not offered again
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(offered.back(), a);
  EXPECT_EQ(s.uuid, kUuid);  // the field shows the followed flow
  followGroupData(s, none);  // the group's data flow went away: stopped
  ASSERT_EQ(offered.size(), 4u);
  EXPECT_EQ(offered.back(), (playback::FeedConfig{"/dev/shm/mxl", kUuid, false}));
}

// Apply is the user's own choice, so it switches following off; otherwise a later change in the
// group could replace the feed just chosen.
TEST_F(DataFeedEditorTest, ApplyEndsFollowingTheGroup) {
  state.followGroup = true;
  frame();
  Click("Settings & Info", "Apply##data");
  frame();
  EXPECT_FALSE(state.followGroup);
}

}  // namespace
}  // namespace lumetta::app
