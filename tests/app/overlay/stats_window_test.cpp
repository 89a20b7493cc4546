/*
 * Draws the stats window in ImGui frames run by the overlay harness and compares the text lines
 * that come out, section by section. The fixture keeps what lasts from frame to frame, the open
 * flag and the render loop's figures, and its draw() derives the no-signal decision from the same
 * snapshots and figures that it hands to the window. Most tests start from fullSnapshots(), change
 * a few fields and draw again. The last ones read ImGui's own record of the window, which exists
 * only once a frame has been drawn.
 */
#include "app/overlay/stats_window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/overlay/signal.hpp"
#include "overlay_harness.hpp"

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::OverlayHarness;
using testing::Section;

playback::SessionSnapshot independentSession() {
  playback::SessionSnapshot s;
  s.Desired.Video = {"/dev/shm/mxl", "5fbec3b1-1b0f-417d-9059-8b94a47197ed", true};
  s.Desired.Audio = {"/dev/shm/audio", "b3bb5be7-9fe9-4324-a5bb-4c70e1084449", true};
  s.Plan.Topology = playback::TopologyIndependent;
  // The plan repeats the desired feeds, but the window reads them for different lines: Desired
  // gives the Domain and UUID under Video and Audio, the plan decides which feeds get a Runtime
  // line. Tests change one without the other.
  s.Plan.Video = s.Desired.Video;
  s.Plan.Audio = s.Desired.Audio;
  s.Generation = 4;
  return s;
}

// Both feeds have figures, but only video has a status, which is why Runtime says "Audio: not
// started". The Source of the figures stays unset, and they are then shown whatever feed the
// session desires.
OverlaySnapshots fullSnapshots() {
  OverlaySnapshots snap;
  snap.session = independentSession();
  auto& v = snap.media.Video;
  v.Available = true;
  v.Label = "Camera 1 100%";  // a '%' must print as itself
  v.Index = 1234;
  v.Width = 1920;
  v.Height = 1080;
  v.Stride = 5120;
  // The stride times the height: 5120 x 1080 = 5'529'600 bytes.
  v.PayloadSize = 5'529'600;
  v.DeclaredFPS = 25.0;
  // Differs from the declared rate so that the two cannot be mixed up: they print as 24.9 and
  // 25.00.
  v.ReceivedFPS = 24.94;
  v.FrameDT = 40'000'900ns;  // whole microseconds: 40.000 ms
  v.Invalid = 2;
  auto& a = snap.media.Audio;
  a.Available = true;
  a.Label = "Mic";
  a.Index = 99;
  a.SampleRateHz = 48000;
  a.Channels = 2;
  a.SampleCount = 1024;
  // 1024 samples at 48000 Hz last 21.333 ms, the figure shown beside the sample count.
  a.BatchDuration = 21'333'333ns;
  snap.status.Generation = 4;
  snap.status.HasVideo = true;
  snap.status.Video.Unit = playback::UnitVideo;
  snap.status.Video.State = playback::StatePlaying;
  snap.status.Video.Attempt = 1;
  return snap;
}

class StatsWindowTest : public OverlayHarness {
 protected:
  // The width is that of the surface the window is pinned to. The open flag goes in by reference,
  // so the close button can clear it for the draws that follow.
  std::vector<std::string> draw(const OverlaySnapshots& snap, uint32_t width = 1280) {
    return Frame(
        [&] { DrawStatsWindow(open, width, snap, figures, decideSignal(signalInputs(snap, figures))); });
  }
  bool open = true;
  // The constructor body runs after the member initialisers, so the braces of figures below do not
  // overwrite this value. With an age of zero the playing feed is live, and no "No signal" line
  // joins the Video section.
  StatsWindowTest() { figures.sinceShownFrame = 0ns; }  // a frame on screen, taken just now
  // These print as "displayed 25.0", "render loop 16.7 ms" and "Dropped: 3".
  FrameLoopFigures figures{25.04, 16'666'999ns, 3};
};

TEST_F(StatsWindowTest, EveryFigureWithItsFormat) {
  figures.outages = 2;
  // 83.456789 s reads "1m23.4s": the tenths are cut, where rounding would give 23.5.
  figures.outageTime = 83'456'789us;
  const auto lines = draw(fullSnapshots());
  // ElementsAre fixes the whole section and its order, so a line added to the window, moved or
  // left out fails here and has to be changed in this list too.
  EXPECT_THAT(
      Section(lines, "--- Video"),
      ElementsAre("--- Video", "Label: Camera 1 100%", "Domain: /dev/shm/mxl",
                  "UUID: 5fbec3b1-1b0f-417d-9059-8b94a47197ed", "Resolution: 1920x1080 (stride 5120)",
                  "FPS: flow 25.00 | received 24.9 | displayed 25.0",
                  "Frame dt: source 40.0 ms | render loop 16.7 ms", "Index: 1234 | payload: 5529600 bytes",
                  "Dropped: 3 | invalid: 2", "Outages: 2 | total 1m23.4s"));
  EXPECT_THAT(Section(lines, "--- Audio"),
              ElementsAre("--- Audio", "Label: Mic", "Domain: /dev/shm/audio",
                          "UUID: b3bb5be7-9fe9-4324-a5bb-4c70e1084449", "Format: 48.000 kHz, 2 channels",
                          "Batch: 1024 samples (21.333 ms)", "Index: 99"));
  EXPECT_THAT(Section(lines, "--- Runtime"),
              ElementsAre("--- Runtime", "Topology: independent | generation 4",
                          "Video: playing (attempt 1, failed 0)", "Audio: not started"));
}

TEST_F(StatsWindowTest, FramesSkippedWhileMinimizedAreSaidOnlyWhenThereAreSome) {
  // With the count at zero the line is left out altogether instead of reading 0, so its absence is
  // checked before the count is set.
  const auto before = draw(fullSnapshots());
  EXPECT_THAT(Section(before, "--- Video"),
              ::testing::Not(::testing::Contains(::testing::StartsWith("Skipped"))));
  figures.skippedTotal = 250;
  const auto lines = draw(fullSnapshots());
  EXPECT_THAT(Section(lines, "--- Video"), ::testing::Contains("Skipped while minimized: 250"));
}

// The media snapshot still holds 24.94 received frames a second, but a feed that is not playing is
// shown as receiving 0.0. The displayed rate stays, being the render loop's own figure.
TEST_F(StatsWindowTest, ALostFeedReceivesNothingAndSaysWhy) {
  OverlaySnapshots snap = fullSnapshots();
  snap.status.Video.State = playback::StateReconnecting;
  snap.status.Video.Attempt = 3;
  snap.status.Video.Err = base::NewError("mxl: flow not found");
  const auto lines = draw(snap);
  EXPECT_THAT(Section(lines, "--- Video"),
              ::testing::Contains("FPS: flow 25.00 | received 0.0 | displayed 25.0"));
  EXPECT_THAT(Section(lines, "--- Video"),
              ::testing::Contains("No signal: reconnecting, attempt 3: mxl: flow not found"));

  // A playing feed whose frames stopped coming: stalled after two frame periods.
  snap = fullSnapshots();
  // The snapshots were reset first, so the feed is playing again and age is the only reason left.
  // At 25 frames a second two periods are 80 ms, far below 1500 ms.
  figures.sinceShownFrame = 1500ms;
  EXPECT_THAT(Section(draw(snap), "--- Video"), ::testing::Contains("No signal: no new frame for 1.5s"));
}

// Each section keeps its heading and puts one line in place of its figures. The Runtime line
// stands for a session snapshot that has not arrived.
TEST_F(StatsWindowTest, NothingReceivedAndControllerStarting) {
  const auto lines = draw(OverlaySnapshots{});
  EXPECT_THAT(Section(lines, "--- Video"), ElementsAre("--- Video", "No video frames received"));
  EXPECT_THAT(Section(lines, "--- Audio"), ElementsAre("--- Audio", "No audio batches received"));
  EXPECT_THAT(Section(lines, "--- Runtime"), ElementsAre("--- Runtime", "Playback controller is starting"));
}

TEST_F(StatsWindowTest, EmptyLabelsAndUnconfiguredFeeds) {
  OverlaySnapshots snap = fullSnapshots();
  snap.media.Video.Label.clear();
  snap.media.Audio.Label.clear();
  snap.session->Desired.Video.UUID.clear();  // a feed without a flow shows no source lines
  snap.session->Desired.Audio = {};
  auto lines = draw(snap);
  EXPECT_THAT(Section(lines, "--- Video"), ::testing::Contains("Label: (no label)"));
  EXPECT_THAT(Section(lines, "--- Video"),
              ::testing::Not(::testing::Contains(::testing::StartsWith("Domain:"))));
  EXPECT_THAT(Section(lines, "--- Audio"),
              ::testing::Not(::testing::Contains(::testing::StartsWith("UUID:"))));

  // Without a session snapshot the figures still show, without source lines.
  snap = fullSnapshots();
  // The figures come from the media snapshot and need no session; just the source lines depend on
  // it.
  snap.session.reset();
  lines = draw(snap);
  EXPECT_THAT(Section(lines, "--- Video"), ::testing::Contains("Resolution: 1920x1080 (stride 5120)"));
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::StartsWith("Domain:"))));
}

TEST_F(StatsWindowTest, FiguresOfAPreviousFeedAreNotShownUnderTheNewOne) {
  OverlaySnapshots snap = fullSnapshots();
  // The figures now name the feed they were measured on, and it equals the desired one, so they
  // are shown.
  snap.media.Video.Source = snap.session->Desired.Video;
  snap.media.Audio.Source = snap.session->Desired.Audio;
  auto lines = draw(snap);
  EXPECT_THAT(Section(lines, "--- Video"), ::testing::Contains("Label: Camera 1 100%"));
  EXPECT_THAT(Section(lines, "--- Audio"), ::testing::Contains("Label: Mic"));

  // Another UUID applied (a flow that does not exist): nothing measured on the old one is shown.
  snap.session->Desired.Video.UUID = "not-a-uuid";
  // Video differs by its UUID and audio by its domain alone: either is enough to make it another
  // feed and hide the old figures.
  snap.session->Desired.Audio.Domain = "/dev/shm/elsewhere";
  lines = draw(snap);
  EXPECT_THAT(Section(lines, "--- Video"), ElementsAre("--- Video", "No video frames received"));
  EXPECT_THAT(Section(lines, "--- Audio"), ElementsAre("--- Audio", "No audio batches received"));
}

TEST_F(StatsWindowTest, RuntimeFollowsThePlan) {
  OverlaySnapshots snap = fullSnapshots();
  // Only the active feeds of an independent plan get a line.
  snap.session->Plan.Video.Active = false;
  // Audio is still active in the plan, so it keeps its line although it has no status.
  EXPECT_THAT(Section(draw(snap), "--- Runtime"),
              ElementsAre("--- Runtime", "Topology: independent | generation 4", "Audio: not started"));

  // A synchronized plan has a single Sync line in place of the feeds' lines, even though the video
  // status is still present.
  snap.session->Plan.Topology = playback::TopologySynchronized;
  snap.status.HasSync = true;
  snap.status.Sync.State = playback::StateReconnecting;
  snap.status.Sync.Attempt = 3;
  snap.status.Sync.FailedAttempts = 2;
  EXPECT_THAT(Section(draw(snap), "--- Runtime"),
              ElementsAre("--- Runtime", "Topology: synchronized | generation 4",
                          "Sync: reconnecting (attempt 3, failed 2)"));

  snap.session->Plan.Topology = playback::TopologyIdle;
  // The session moves to 7 while the status stays at 4, so the 7 expected below shows that the
  // session's generation is printed. An idle plan has no feed lines, whatever statuses are left
  // over.
  snap.session->Generation = 7;
  EXPECT_THAT(Section(draw(snap), "--- Runtime"),
              ElementsAre("--- Runtime", "Topology: idle | generation 7"));
}

TEST_F(StatsWindowTest, PinnedToTheTopRightCorner) {
  draw(fullSnapshots(), 1920);
  ImGuiWindow* w = ImGui::FindWindowByName("Stats");
  ASSERT_NE(w, nullptr);
  // Moves and resizes the window between two frames; the next draw has to put both back, so
  // position and size must be set on every frame and not just the first. With a width of 1920 the
  // left edge lands at 1460.
  ImGui::SetWindowPos("Stats", {10, 10});
  ImGui::SetWindowSize("Stats", {100, 100});
  draw(fullSnapshots(), 1920);
  EXPECT_EQ(w->Pos.x, 1920 - 460);
  EXPECT_EQ(w->Pos.y, 0);
  EXPECT_EQ(w->Size.x, 460);
  EXPECT_EQ(w->Size.y, 550);
  // Masked to the two flags under test, so that other window flags may change freely.
  EXPECT_EQ(w->Flags & (ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar),
            ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar);
}

TEST_F(StatsWindowTest, HiddenWhileItsFlagIsClearAndClosedByItsButton) {
  draw(fullSnapshots());
  ImGuiWindow* w = ImGui::FindWindowByName("Stats");
  ASSERT_NE(w, nullptr);
  // "#CLOSE" is the name ImGui gives the title bar's close button. The click is handled during the
  // next draw, so that draw must come before the flag is checked.
  Click("Stats", "#CLOSE");
  draw(fullSnapshots());
  EXPECT_FALSE(open);
  EXPECT_THAT(draw(fullSnapshots()), IsEmpty());
  // ImGui keeps its record of a window that is no longer submitted, so the pointer stays valid and
  // Active tells that nothing was drawn.
  EXPECT_FALSE(w->Active);
}

// ImGui::Begin returns false for a collapsed window, yet its End must still be called. Collapsed
// is not closed: the window goes on being submitted and stays active.
TEST_F(StatsWindowTest, CollapsedWindowStillEmitsItsContents) {
  draw(fullSnapshots());
  ImGui::SetWindowCollapsed("Stats", true);
  draw(fullSnapshots());
  ImGuiWindow* w = ImGui::FindWindowByName("Stats");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->Collapsed);
  EXPECT_TRUE(w->Active);
}

}  // namespace
}  // namespace lumetta::app
