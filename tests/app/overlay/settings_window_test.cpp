/*
 * Checks the settings window and the functions behind it by drawing ImGui frames, clicking
 * controls by label and comparing the text lines that come out. The editor state holds the typed
 * texts and wanted flags, a session snapshot overwrites the flags at the start of a fixture frame,
 * and clicks change the state and leave commands in a recording sender. No controller answers
 * those commands: the snapshot changes only when a test assigns it, which is how dropped commands
 * are played through. The plain tests call the state, layout and text functions directly, without
 * drawing a frame.
 */
#include "app/overlay/settings_window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/core/feed_input_check.hpp"
#include "app/overlay/feed_status.hpp"
#include "app/overlay/layout.hpp"
#include "app/overlay/panels.hpp"
#include "overlay_harness.hpp"

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::OverlayHarness;
using testing::RecordingSender;
using testing::Section;

// Clicks, focus changes and window lookups find the window by this title, so it has to equal the
// one DrawSettingsWindow gives it.
constexpr const char* kWin = "Settings & Info";
const std::string kVideoUUID = "5fbec3b1-1b0f-417d-9059-8b94a47197ed";
// Some tests also use this as simply a second flow, for example as an extra tile or as the video
// flow that replaces a removed one.
const std::string kAudioUUID = "b3bb5be7-9fe9-4324-a5bb-4c70e1084449";

// A controller snapshot that took the desired configuration as it is.
playback::SessionSnapshot snapshotOf(const playback::FeedConfig& video, const playback::FeedConfig& audio,
                                     bool sync, playback::SessionTopology topology, uint64_t generation = 1) {
  playback::SessionSnapshot s;
  s.Desired.Video = video;
  s.Desired.Audio = audio;
  s.Desired.SyncRequested = sync;
  s.Plan.Topology = topology;
  s.Plan.Video = video;
  s.Plan.Audio = audio;
  // In a synchronized plan the pair moves into Plan.Sync and the single plans turn inactive, while
  // Desired stays untouched. With v and a both active, Desired.Video.Active is still true and
  // Plan.Video.Active is false.
  if (topology == playback::TopologySynchronized) {
    s.Plan.Video.Active = s.Plan.Audio.Active = false;
    s.Plan.Sync = {video, audio};
  }
  // The default of 1 agrees with the generation that statusOf writes and that the status tests set
  // on the status collection.
  s.Generation = generation;
  return s;
}

// The members live across the frames of one test, as the frame loop's own would, so a flag changed
// by a click in one frame is what the next frame starts from. GoogleTest builds a fresh fixture
// for each test.
class SettingsWindowTest : public OverlayHarness {
 protected:
  // One frame as the frame loop runs it: refresh, then the window.
  std::vector<std::string> frame() {
    return Frame([&] {
      // The refresh has to come before the drawing. A click then changes the flags after the
      // snapshot was read, and the change stays visible for the rest of that frame; the next
      // refresh puts the snapshot's values back if the controller has not followed.
      refreshFeedEditor(state, snap.session);
      DrawSettingsWindow(open, statsOpen, 720, state, snap, sender, playlist);
    });
  }
  std::vector<std::string> click(const char* label) {
    // The click takes effect in the frame drawn right after it, so the returned lines already show
    // its result. Tests draw at least one frame before their first click.
    Click(kWin, label);
    return frame();
  }
  std::vector<std::string> openDebug() {
    // The Debug Info header starts closed and opens in the same frame as the click, so the
    // returned lines already hold its contents. It stays open for later frames.
    frame();
    return click("Debug Info");
  }

  bool open = true;
  bool statsOpen = false;
  // Video has a flow and so starts as wanted. Audio has only a domain, which makes it neither
  // wanted nor configured until a test gives it a UUID.
  FeedEditorState state = NewFeedEditorState("/dev/shm/mxl", kVideoUUID, "/dev/shm/mxl", "", false);
  OverlaySnapshots snap;
  RecordingSender sender;
  // Left empty by default, which keeps the Playlist header out of the window.
  PlaylistPanelFn playlist;
};

TEST(FeedEditorState, StartsFromTheCommandLine) {
  const FeedEditorState s = NewFeedEditorState("/a", "v-uuid", "/b", "", true);
  EXPECT_EQ(s.videoDomain, "/a");
  EXPECT_EQ(s.videoUUID, "v-uuid");
  EXPECT_EQ(s.audioDomain, "/b");
  EXPECT_EQ(s.audioUUID, "");
  // The wanted flags start from the UUIDs alone: "v-uuid" gives true, while the empty audio UUID
  // gives false although the domain "/b" is set.
  EXPECT_TRUE(s.videoDesiredActive);
  EXPECT_FALSE(s.audioDesiredActive);
  EXPECT_TRUE(s.sync);
}

TEST(FeedEditorState, RefreshTakesFlagsFromTheSnapshotButNeverTheTexts) {
  // Both typed UUIDs are filled in, so both wanted flags start true. The snapshot disagrees on
  // each point, so every false flag below must have come from it.
  FeedEditorState s = NewFeedEditorState("/typed", "typed-video", "/typed-audio", "typed-audio-uuid", false);
  const auto session =
      snapshotOf({"/ctl", "ctl-video", false}, {"", "", false}, true, playback::TopologyIdle);
  refreshFeedEditor(s, session);
  EXPECT_FALSE(s.videoDesiredActive);
  EXPECT_FALSE(s.audioDesiredActive);
  EXPECT_TRUE(s.sync);
  EXPECT_TRUE(s.videoConfigured);
  EXPECT_FALSE(s.audioConfigured);  // from the snapshot, not from the typed text
  EXPECT_EQ(s.videoDomain, "/typed");
  EXPECT_EQ(s.videoUUID, "typed-video");
  EXPECT_EQ(s.audioUUID, "typed-audio-uuid");

  // Without a snapshot only the configured flags follow the texts.
  FeedEditorState t = NewFeedEditorState("", "", "/x", "a", false);
  // Wanted without any video UUID is a mix that the texts alone would not give, so finding it
  // unchanged below shows that the refresh left the flag alone.
  t.videoDesiredActive = true;
  t.sync = true;
  refreshFeedEditor(t, std::nullopt);
  EXPECT_FALSE(t.videoConfigured);
  EXPECT_TRUE(t.audioConfigured);
  EXPECT_TRUE(t.videoDesiredActive);
  EXPECT_TRUE(t.audioDesiredActive);
  EXPECT_TRUE(t.sync);
}

TEST(ApplyFeeds, SendsOnlyConfiguredFeedsTrimmed) {
  FeedEditorState s =
      NewFeedEditorState(" /dev/shm/mxl\t", "  " + kVideoUUID + " ", "/dev/shm/audio", "   ", true);
  // Set against the blank audio UUID on purpose: applying has to take the flag back to false once
  // the UUID is trimmed to nothing.
  s.audioDesiredActive = true;
  const playback::SessionCommand c = applyFeeds(s);
  EXPECT_EQ(c.Kind, playback::SessionCommandSetSession);
  EXPECT_EQ(c.Session.Video, (playback::FeedConfig{"/dev/shm/mxl", kVideoUUID, true}));
  // The audio domain was typed but no flow: an entirely empty feed goes.
  EXPECT_EQ(c.Session.Audio, playback::FeedConfig{});
  EXPECT_TRUE(c.Session.SyncRequested);
  // Applying fills in only the feeds, the tiles and the sync request. The retry policy and the
  // command's single-feed Config keep their default values.
  EXPECT_EQ(c.Session.Retry, playback::RetryPolicy{});
  EXPECT_EQ(c.Config, playback::FeedConfig{});
  // The texts are stored trimmed, the domain without a flow kept.
  EXPECT_EQ(s.videoDomain, "/dev/shm/mxl");
  EXPECT_EQ(s.videoUUID, kVideoUUID);
  EXPECT_EQ(s.audioDomain, "/dev/shm/audio");
  EXPECT_EQ(s.audioUUID, "");
  EXPECT_TRUE(s.videoDesiredActive);
  EXPECT_FALSE(s.audioDesiredActive);
}

TEST(ApplyFeeds, ALayoutTooSmallForTheTilesStopsTheApplyAndAnAcceptedOneBecomesTheGrid) {
  FeedEditorState s = NewFeedEditorState("/dev/shm/mxl", kVideoUUID, "", "", false);
  // Two extra tiles plus the main video make three to place. A 2x1 layout has 2 * 1 = 2 cells and
  // is refused; 3x1 has exactly 3 and fits.
  s.tiles.tiles = {{"/dev/shm/mxl", "0a5bd1d4-69a4-4f0f-b4a5-44e6d1b43a11", true},
                   {"/dev/shm/mxl", "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d02", true}};
  s.tiles.layout = "2x1";
  // The check writes its message into the state as well as returning false, and it keeps layout
  // and feed problems apart: a bad layout leaves videoProblem empty.
  EXPECT_FALSE(feedInputsAccepted(s));
  EXPECT_EQ(s.tiles.layoutProblem, "layout 2x1 has 2 cells for 3 tiles");
  EXPECT_TRUE(s.videoProblem.empty());

  s.tiles.layout = "3x1";
  // A passing check also has to clear the message of the earlier failure, or the window would go
  // on showing it.
  EXPECT_TRUE(feedInputsAccepted(s));
  EXPECT_TRUE(s.tiles.layoutProblem.empty());
  EXPECT_EQ(s.tiles.grid, std::nullopt) << "set by the Apply, not by the check";
  const playback::SessionCommand c = applyFeeds(s);
  // Only the two extra tiles travel in Tiles; the main video goes in Session.Video, though it
  // counts as a tile when the layout is checked.
  EXPECT_EQ(c.Session.Tiles.size(), 2u);
  EXPECT_EQ(s.tiles.grid, (TileGrid{3, 1}));
}

TEST_F(SettingsWindowTest, InAGridTheHotkeysAddTheTileKeysAndEscGoesBackFirst) {
  const playback::FeedConfig video{"/dev/shm/mxl", kVideoUUID, true};
  snap.session = snapshotOf(video, {}, false, playback::TopologyIndependent);
  // One extra tile in the desired session is enough to turn the hotkey list into the grid's
  // version. The list is fixed text: it names tiles 1-10 although only two flows are set up here.
  snap.session->Desired.Tiles = {playback::FeedConfig{"/dev/shm/mxl", kAudioUUID, true}};
  EXPECT_THAT(Section(frame(), "### Hotkeys ###"),
              ElementsAre("### Hotkeys ###", "F1 - show/hide settings", "F2 - show/hide stats",
                          "F3 - show/hide audio levels", "T - show/hide the time code",
                          "F - toggle fullscreen", "1-9, 0 - hear tile 1-10 (or click its cell)",
                          "Enter or double click - the heard tile alone", "Esc or Enter - back to the grid",
                          "Q, or Esc in the grid - quit"));
}

TEST_F(SettingsWindowTest, InAGridTheHeardTileIsChosenWithItsRadioButton) {
  std::vector<TileCellView> cells(3);
  // Tile indexes count from 0 but the buttons are labelled from 1, so button "1" has to report
  // index 0.
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i].Tile = i;
  cells[0].Name = "Cam 1";
  cells[1].Name = "Cam 2";
  cells[1].Heard = true;
  // Output of the window: it stays empty until the user picks another tile than the heard one, so
  // the caller can tell "no change" from "tile 0".
  std::optional<std::size_t> hear;
  const auto draw = [&] {
    return Frame(
        [&] { DrawSettingsWindow(open, statsOpen, 720, state, snap, sender, playlist, cells, &hear); });
  };
  EXPECT_THAT(Section(draw(), "--- Listening"),
              ElementsAre("--- Listening", "( ) 1 (x) 2 ( ) 3", "Heard: 2  Cam 2"));
  EXPECT_FALSE(hear) << "nothing chosen yet";
  // ImGui does not show what follows "##"; it only makes the ID unique. The button therefore reads
  // "2" on screen while the click needs the full label.
  Click(kWin, "2##hear");  // the heard one: no change
  draw();
  EXPECT_FALSE(hear);
  Click(kWin, "1##hear");
  draw();
  EXPECT_EQ(hear, 0u);

  // One flow: no choice to make.
  hear.reset();
  const std::vector<TileCellView> one(1);
  EXPECT_THAT(
      Frame([&] { DrawSettingsWindow(open, statsOpen, 720, state, snap, sender, playlist, one, &hear); }),
      Not(Contains("--- Listening")));
}

TEST_F(SettingsWindowTest, LayoutWithHeadersAndHotkeys) {
  const auto lines = frame();
  EXPECT_THAT(lines, Contains("### Feeds ###"));
  EXPECT_THAT(lines, Contains("### Hotkeys ###"));
  EXPECT_THAT(lines, Contains("### Debug Info ###"));
  EXPECT_THAT(lines, Not(Contains("### Playlist ###")));
  EXPECT_THAT(Section(lines, "### Hotkeys ###"),
              ElementsAre("### Hotkeys ###", "F1 - show/hide settings", "F2 - show/hide stats",
                          "F3 - show/hide audio levels", "T - show/hide the time code",
                          "F - toggle fullscreen", "Q or Esc - quit"));
  // Debug Info starts closed.
  EXPECT_THAT(lines, Not(Contains("Current playback")));
  EXPECT_THAT(Section(lines, "--- Video"),
              ElementsAre("--- Video", "{ /dev/shm/mxl } Video domain",
                          "{ " + kVideoUUID + " } Video UUID [ Stop ] [ Remove ]"));
  // With no audio UUID the feed is neither wanted nor configured, so its row ends without Stop,
  // Resume or Remove.
  EXPECT_THAT(Section(lines, "--- Audio"),
              ElementsAre("--- Audio", "{ /dev/shm/mxl } Audio domain", "{ } Audio UUID"));
  EXPECT_THAT(Section(lines, "--- Controls"),
              ElementsAre("--- Controls", "[ Apply feeds ] [ Stop all ] [ ] Synchronize"));
  EXPECT_THAT(Section(lines, "--- Feeds stats"), ElementsAre("--- Feeds stats", "[ ] Show stats"));

  ImGuiWindow* w = ImGui::FindWindowByName(kWin);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Pos.x, 0);
  EXPECT_EQ(w->Pos.y, 0);
  EXPECT_EQ(w->Size.x, 576) << "45 % of the 1280-pixel window";
  EXPECT_EQ(w->Size.y, 720);
}

TEST(PanelLayout, SizedFromTheWindowAndKeptInsideIt) {
  struct Case {
    uint32_t w, h;
    PanelRect settings, stats;
  };
  // The settings width is 45 % of the window, held between 320 and 700 and then cut to the window:
  // 1920 gives 864, so 700; 480 gives 216, so 320; 200 gives 320, so 200. The stats panel touches
  // the right edge, for example 1280 - 460 = 820 and 960 - 345 = 615. Heights stop at the
  // window's, and for stats at 550.
  const Case cases[] = {
      {1920, 1080, {0, 0, 700, 1080}, {1460, 0, 460, 550}},  // full sizes on a large window
      {1280, 720, {0, 0, 576, 720}, {820, 0, 460, 550}},    {960, 540, {0, 0, 432, 540}, {615, 0, 345, 540}},
      {480, 270, {0, 0, 320, 270}, {220, 0, 260, 270}},  // the narrowest that still holds the texts
      {200, 120, {0, 0, 200, 120}, {0, 0, 200, 120}},    // never wider than the window
  };
  for (const Case& c : cases) {
    const PanelRect s = settingsPanelRect(c.w, c.h), t = statsPanelRect(c.w, c.h);
    EXPECT_EQ(std::tie(s.X, s.Y, s.Width, s.Height),
              std::tie(c.settings.X, c.settings.Y, c.settings.Width, c.settings.Height))
        << c.w << "x" << c.h;
    EXPECT_EQ(std::tie(t.X, t.Y, t.Width, t.Height),
              std::tie(c.stats.X, c.stats.Y, c.stats.Width, c.stats.Height))
        << c.w << "x" << c.h;
    // Checked apart from the table, so a new row with mistaken figures still cannot let the stats
    // panel stick out on either side.
    EXPECT_LE(t.X + t.Width, float(c.w));
    EXPECT_GE(t.X, 0.0f);
  }
}

TEST_F(SettingsWindowTest, EmptyDomainShowsTheHint) {
  // The cleared field draws the same text as a filled one, because the hint is a path too. Only
  // the state can tell the two apart.
  state.audioDomain.clear();
  EXPECT_THAT(Section(frame(), "--- Audio"),
              ElementsAre("--- Audio", "{ /dev/shm/mxl } Audio domain", "{ } Audio UUID"));
  // The hint must never be copied into the state: Apply feeds would then accept a domain that
  // nobody typed, instead of asking for one.
  EXPECT_EQ(state.audioDomain, "");
}

TEST_F(SettingsWindowTest, PlaylistHeaderOnlyWithAPlaylist) {
  int drawn = 0;
  playlist = [&] {
    // Counts the calls, as the window has to run the callback exactly once per frame; its text
    // alone would not show a hidden second call.
    ++drawn;
    ImGui::TextUnformatted("playlist body");
  };
  const auto lines = frame();
  EXPECT_EQ(drawn, 1);
  EXPECT_THAT(Section(lines, "### Playlist ###"), ElementsAre("### Playlist ###", "playlist body"));
}

TEST_F(SettingsWindowTest, FeedButtonsFollowTheFlags) {
  struct Case {
    bool desiredActive, configured;
    std::string want;
  };
  // Stop depends only on the wanted flag and Remove only on the configured one, while Resume needs
  // a configured feed that is not wanted. The last row, wanted but without a flow, therefore
  // offers Stop alone.
  const Case cases[] = {
      {true, true, "Video UUID [ Stop ] [ Remove ]"},
      {false, true, "Video UUID [ Resume ] [ Remove ]"},
      {false, false, "Video UUID"},
      {true, false, "Video UUID [ Stop ]"},
  };
  for (const Case& c : cases) {
    // Without a snapshot the configured flag follows the UUID text.
    state.videoUUID = c.configured ? kVideoUUID : "";
    state.videoDesiredActive = c.desiredActive;
    const auto lines = Section(frame(), "--- Video");
    // Heading, domain row and UUID row. The assertion also protects lines[2] below from reading
    // past the end.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[2].ends_with(c.want)) << lines[2];
  }
}

TEST_F(SettingsWindowTest, StopClearsTheFlagAtOnceAndTheSnapshotRestoresIt) {
  // The snapshot goes on wanting video for the whole test, which plays a controller that never
  // received the Stop.
  snap.session = snapshotOf({"/dev/shm/mxl", kVideoUUID, true}, {}, false, playback::TopologyIndependent);
  frame();
  const auto lines = click("Stop##video");
  EXPECT_EQ(sender.Kinds(), std::vector<int>{3});
  // The click clears the flag in the editor without waiting for the controller, so the user sees
  // an answer in the same frame.
  EXPECT_FALSE(state.videoDesiredActive);
  // The clicked Stop was drawn, and Resume is already offered later in the same frame.
  EXPECT_THAT(Section(lines, "--- Video")[2],
              ::testing::EndsWith("Video UUID [ Stop ] [ Resume ] [ Remove ]"));
  // The command was dropped: the controller still wants video, so Stop comes back.
  EXPECT_THAT(Section(frame(), "--- Video")[2], ::testing::EndsWith("Video UUID [ Stop ] [ Remove ]"));
  EXPECT_TRUE(state.videoDesiredActive);
}

TEST_F(SettingsWindowTest, EachFeedControlQueuesItsCommand) {
  struct Case {
    std::function<void(FeedEditorState&)> setup;
    const char* label;
    // Kinds are compared as plain numbers: 3 to 5 stop video, audio or all, 6 to 8 resume them in
    // the same order, 9 and 10 remove video or audio, 11 and 12 turn sync on and off, and 13 sets
    // the session. Renumbering the command enum breaks these tests.
    int kind;
    std::function<void(const FeedEditorState&)> check;
  };
  // The single-feed buttons change their wanted flag at once. Stop all and Resume all only send
  // their command and leave the flags as they were, so after Stop all the video flag is still true
  // until a snapshot says otherwise.
  const Case cases[] = {
      {[](FeedEditorState&) {}, "Stop##video", 3,
       [](const FeedEditorState& s) { EXPECT_FALSE(s.videoDesiredActive); }},
      {[](FeedEditorState& s) { s.videoDesiredActive = false; }, "Resume##video", 6,
       [](const FeedEditorState& s) { EXPECT_TRUE(s.videoDesiredActive); }},
      {[](FeedEditorState&) {}, "Remove##video", 9,
       [](const FeedEditorState& s) {
         EXPECT_FALSE(s.videoDesiredActive);
         EXPECT_EQ(s.videoUUID, "");
         // Remove drops the flow but keeps the domain, so that the next flow can be entered
         // without typing the domain again.
         EXPECT_EQ(s.videoDomain, "/dev/shm/mxl");
       }},
      {[](FeedEditorState& s) { s.audioUUID = kAudioUUID, s.audioDesiredActive = true; }, "Stop##audio", 4,
       [](const FeedEditorState& s) { EXPECT_FALSE(s.audioDesiredActive); }},
      {[](FeedEditorState& s) { s.audioUUID = kAudioUUID; }, "Resume##audio", 7,
       [](const FeedEditorState& s) { EXPECT_TRUE(s.audioDesiredActive); }},
      {[](FeedEditorState& s) { s.audioUUID = kAudioUUID; }, "Remove##audio", 10,
       [](const FeedEditorState& s) {
         EXPECT_FALSE(s.audioDesiredActive);
         EXPECT_EQ(s.audioUUID, "");
         EXPECT_EQ(s.audioDomain, "/dev/shm/mxl");
       }},
      {[](FeedEditorState&) {}, "Stop all", 5,
       [](const FeedEditorState& s) { EXPECT_TRUE(s.videoDesiredActive); }},
      {[](FeedEditorState& s) { s.videoDesiredActive = false; }, "Resume all", 8,
       [](const FeedEditorState& s) { EXPECT_FALSE(s.videoDesiredActive); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both the editor and the sent list start anew for each row, since the fixture is shared by
    // the whole loop and a removed UUID or an earlier command would spoil the next row.
    state = NewFeedEditorState("/dev/shm/mxl", kVideoUUID, "/dev/shm/mxl", "", false);
    sender.sent.clear();
    // The setup holds because this test has no snapshot; with one, the refresh in the next frame
    // would overwrite the wanted flags set here.
    c.setup(state);
    frame();
    click(c.label);
    EXPECT_EQ(sender.Kinds(), std::vector<int>{c.kind});
    // Stops the test before sent[0] is read if the click sent nothing.
    ASSERT_EQ(sender.sent.size(), 1u);
    // These commands carry no data.
    EXPECT_EQ(sender.sent[0].Config, playback::FeedConfig{});
    EXPECT_EQ(sender.sent[0].Session, playback::SessionConfig{});
    c.check(state);
  }
}

TEST_F(SettingsWindowTest, RemoveThenNewUUIDReusesTheDomain) {
  frame();
  click("Remove##video");
  // Stands for the user typing into the field that Remove emptied. Remove also cleared the wanted
  // flag, and Apply feeds sets it again because a flow is named, hence the true in the last check.
  state.videoUUID = kAudioUUID;  // another flow
  frame();
  click("Apply feeds");
  ASSERT_EQ(sender.Kinds(), (std::vector<int>{9, 13}));
  EXPECT_EQ(sender.sent[1].Session.Video, (playback::FeedConfig{"/dev/shm/mxl", kAudioUUID, true}));
}

TEST_F(SettingsWindowTest, ApplyFeedsWithOnlyVideoSendsAnEmptyAudioFeed) {
  // A domain other than the video's, so it would be noticed if it slipped into the session
  // although no audio flow is named.
  state.audioDomain = "/dev/shm/other";
  frame();
  click("Apply feeds");
  ASSERT_EQ(sender.Kinds(), std::vector<int>{13});
  const playback::SessionConfig& s = sender.sent[0].Session;
  EXPECT_EQ(s.Video, (playback::FeedConfig{"/dev/shm/mxl", kVideoUUID, true}));
  EXPECT_EQ(s.Audio.Domain, "");
  EXPECT_EQ(s.Audio, playback::FeedConfig{});
  EXPECT_FALSE(s.SyncRequested);
}

TEST(FeedInputProblem, EmptyDomainsAndUnparsableUUIDsSayWhatToDo) {
  // Both messages are compared in full, so any change to the wording has to be made here as well.
  const std::string noDomain =
      "Enter the video domain: the MXL domain directory the writer publishes into, such as /dev/shm/mxl "
      "(the grey text in an empty field is only a hint)";
  const std::string notUUID =
      "\"not-a-uuid\" is not a flow UUID: a flow UUID has 32 hex digits in the form "
      "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx, the name of its <uuid>.mxl-flow directory in the domain";
  struct Case {
    std::string domain, uuid;
    std::optional<std::string> want;
  };
  // An empty UUID means there is no feed and nothing to complain about, whatever the domain holds.
  // Once a UUID is given the domain is checked first and the UUID's form second, and only the
  // first problem found is returned.
  const Case cases[] = {
      {"", "", std::nullopt},              // no feed
      {"/dev/shm/mxl", "", std::nullopt},  // a domain alone is no feed either
      {"/dev/shm/mxl", kVideoUUID, std::nullopt},
      {"/dev/shm/mxl", "{5FBEC3B1-1B0F-417D-9059-8B94A47197ED}", std::nullopt},  // as readers parse ids
      {"", kVideoUUID, noDomain},
      {"", "not-a-uuid", noDomain},  // the domain first: it is what the hint hides
      {"/dev/shm/mxl", "not-a-uuid", notUUID},
      {"/dev/shm/mxl", kVideoUUID.substr(1), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> got = feedInputProblem("video", c.domain, c.uuid);
    // The shortened UUID is recognised here and judged by the start of its message, because the
    // message quotes the input. Its std::nullopt in the table is only a filler and is never
    // compared.
    if (c.uuid == kVideoUUID.substr(1)) {
      ASSERT_TRUE(got) << "31 hex digits";
      EXPECT_THAT(*got, ::testing::StartsWith("\"" + c.uuid + "\" is not a flow UUID"));
      continue;
    }
    EXPECT_EQ(got, c.want) << c.domain << " | " << c.uuid;
  }
}

TEST_F(SettingsWindowTest, ApplyFeedsWithAProblemSendsNothingAndSaysWhyUnderTheFeed) {
  // Both feeds are wrong in different ways, so the test also shows that each one gets its own
  // message instead of the check stopping at the first.
  state = NewFeedEditorState("", kVideoUUID, "/dev/shm/mxl", " not-a-uuid ", false);
  frame();
  click("Apply feeds");
  auto lines = frame();  // the messages are drawn above the button, from the next frame on
  EXPECT_TRUE(sender.sent.empty()) << "nothing goes to the controller";
  EXPECT_THAT(Section(lines, "--- Video"), Contains(::testing::StartsWith("Enter the video domain: ")));
  EXPECT_THAT(Section(lines, "--- Audio"),
              Contains(::testing::StartsWith("\"not-a-uuid\" is not a flow UUID")));
  // The texts are trimmed even when the Apply is refused, so the field and the quoted message
  // agree.
  EXPECT_EQ(state.audioUUID, "not-a-uuid") << "trimmed as Apply feeds trims";

  // The domain typed, the audio UUID mended: the problems go and the session is sent.
  state.videoDomain = "/dev/shm/mxl";
  // Editing the fields sends nothing by itself; it takes another click on Apply feeds to check the
  // texts again.
  state.audioUUID = kAudioUUID;
  frame();
  click("Apply feeds");
  lines = frame();
  ASSERT_EQ(sender.Kinds(), std::vector<int>{13});
  EXPECT_EQ(sender.sent[0].Session.Video, (playback::FeedConfig{"/dev/shm/mxl", kVideoUUID, true}));
  EXPECT_EQ(sender.sent[0].Session.Audio, (playback::FeedConfig{"/dev/shm/mxl", kAudioUUID, true}));
  EXPECT_THAT(lines, Not(Contains(::testing::HasSubstr("is not a flow UUID"))));
  EXPECT_THAT(lines, Not(Contains(::testing::StartsWith("Enter the"))));
}

playback::Status statusOf(playback::Unit unit, playback::State state, int attempt, int failed,
                          base::Error err = {}, base::Duration retryIn = {}) {
  playback::Status st;
  st.Unit = unit;
  st.State = state;
  st.Attempt = attempt;
  st.FailedAttempts = failed;
  st.Err = std::move(err);
  // Zero means no wait is known, and the text then leaves out its "retry in" part.
  st.RetryIn = retryIn;
  st.Generation = 1;
  return st;
}

// The audio output has its own error and wait, apart from Err and RetryIn, so a sync group can
// still be playing its picture while its sound has failed.
playback::Status withAudioOutputFailure(playback::Status st, base::Duration retryIn) {
  st.AudioOutputErr = base::NewError("open SDL audio stream: gone");
  st.AudioOutputRetryIn = retryIn;
  return st;
}

TEST(FeedStatusText, EachFeedsStateAndLastErrorColouredBySeverity) {
  const playback::FeedConfig v{"/dev/shm/mxl", kVideoUUID, true}, a{"/dev/shm/mxl", kAudioUUID, true};
  const base::Error notFound = base::NewError("open video: mxl: flow not found: flow x does not exist in /d");
  struct Case {
    const char* name;
    std::optional<playback::SessionSnapshot> session;
    std::optional<playback::Status> status;
    bool video;
    std::optional<FeedStatusText> want;
  };
  const auto independent = snapshotOf(v, a, false, playback::TopologyIndependent);
  const auto grouped = snapshotOf(v, a, true, playback::TopologySynchronized);
  const auto stopped = snapshotOf({v.Domain, v.UUID, false}, a, false, playback::TopologyIndependent);
  const auto noAudio = snapshotOf(v, {}, false, playback::TopologyIndependent);
  // The rows also fix what wins: no snapshot or no flow gives no text, a feed the user stopped
  // reads "stopped" even while its last status says playing, and an active feed without a status
  // reads "starting". An error lowers a playing feed from Live to Pending. The wait is rounded,
  // not cut: 1'999'600us is 1.9996 s and shows as 2s.
  const Case cases[] = {
      {"controller starting", std::nullopt, std::nullopt, true, std::nullopt},
      {"no flow named", noAudio, std::nullopt, false, std::nullopt},
      {"stopped by the user", stopped, statusOf(playback::UnitVideo, playback::StatePlaying, 1, 0), true,
       FeedStatusText{"State: stopped", "", SignalSeverity::Off}},
      {"not reported yet", independent, std::nullopt, true,
       FeedStatusText{"State: starting", "", SignalSeverity::Pending}},
      {"playing", independent, statusOf(playback::UnitVideo, playback::StatePlaying, 2, 1), true,
       FeedStatusText{"State: playing (attempt 2, failed 1)", "", SignalSeverity::Live}},
      {"playing with part of it failing", grouped,
       statusOf(playback::UnitSync, playback::StatePlaying, 1, 0,
                base::NewError("sync: audio output failed: x")),
       false,
       FeedStatusText{"State: playing in the sync group (attempt 1, failed 0)",
                      "sync: audio output failed: x", SignalSeverity::Pending}},
      {"reconnecting with its reason and the wait", independent,
       statusOf(playback::UnitVideo, playback::StateReconnecting, 3, 2, notFound, 1'999'600us), true,
       FeedStatusText{"State: reconnecting (attempt 3, failed 2), retry in 2s", notFound.Text(),
                      SignalSeverity::Fault}},
      {"failed", independent, statusOf(playback::UnitAudio, playback::StateFailed, 5, 5, notFound), false,
       FeedStatusText{"State: failed (attempt 5, failed 5)", notFound.Text(), SignalSeverity::Fault}},
      {"connecting", independent, statusOf(playback::UnitAudio, playback::StateConnecting, 1, 0), false,
       FeedStatusText{"State: connecting (attempt 1, failed 0)", "", SignalSeverity::Pending}},
      {"the group's sound out while its picture plays: the audio feed says so", grouped,
       withAudioOutputFailure(statusOf(playback::UnitSync, playback::StatePlaying, 1, 0), 1'999'600us), false,
       FeedStatusText{"State: audio output failed in the sync group, retry in 2s",
                      "open SDL audio stream: gone", SignalSeverity::Fault}},
      {"the group's sound out while its picture plays: the video feed plays", grouped,
       withAudioOutputFailure(statusOf(playback::UnitSync, playback::StatePlaying, 1, 0), 1'999'600us), true,
       FeedStatusText{"State: playing in the sync group (attempt 1, failed 0)", "", SignalSeverity::Live}},
      {"the group's status for both feeds", grouped,
       statusOf(playback::UnitSync, playback::StateReconnecting, 2, 1, notFound), false,
       FeedStatusText{"State: reconnecting in the sync group (attempt 2, failed 1)", notFound.Text(),
                      SignalSeverity::Fault}},
  };
  for (const Case& c : cases) {
    OverlaySnapshots snap;
    snap.session = c.session;
    if (c.status) {
      snap.status.Generation = 1;
      // The status goes into the slot of its own unit together with the matching Has flag. A sync
      // status fills only the group's slot, and the text for either feed is taken from there.
      switch (c.status->Unit) {
        case playback::UnitVideo:
          snap.status.HasVideo = true;
          snap.status.Video = *c.status;
          break;
        case playback::UnitAudio:
          snap.status.HasAudio = true;
          snap.status.Audio = *c.status;
          break;
        case playback::UnitSync:
          snap.status.HasSync = true;
          snap.status.Sync = *c.status;
          break;
        case playback::UnitData:
          break;
      }
    }
    const std::optional<FeedStatusText> got = feedStatusText(c.video, snap);
    // Presence is compared first and ends the test on a mismatch, so c.want can be read below
    // whenever got holds a value.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->state, c.want->state) << c.name;
    EXPECT_EQ(got->error, c.want->error) << c.name;
    EXPECT_EQ(got->severity, c.want->severity) << c.name;
  }
}

TEST_F(SettingsWindowTest, AFailingFeedShowsItsStateAndErrorUnderItsFields) {
  snap.session = snapshotOf({"/dev/shm/mxl", kVideoUUID, true}, {}, false, playback::TopologyIndependent);
  snap.status.Generation = 1;
  snap.status.HasVideo = true;
  // The wait is left at zero here, which is why the expected state line ends after the failure
  // count.
  snap.status.Video = statusOf(playback::UnitVideo, playback::StateReconnecting, 3, 2,
                               base::NewError("open video: mxl: flow not found"));
  const auto lines = frame();
  EXPECT_THAT(Section(lines, "--- Video"),
              ElementsAre("--- Video", "{ /dev/shm/mxl } Video domain",
                          "{ " + kVideoUUID + " } Video UUID [ Stop ] [ Remove ]",
                          "State: reconnecting (attempt 3, failed 2)", "open video: mxl: flow not found"));
}

TEST_F(SettingsWindowTest, StopAllAndResumeAllVisibility) {
  struct Case {
    bool videoActive, audioUUID, audioActive;
    std::string want;
  };
  // Stop all appears when at least one feed is wanted, Resume all when a configured feed is not.
  // In the third row video runs and audio is configured but stopped, so both are offered. The
  // video UUID stays set in all four rows.
  const Case cases[] = {
      {true, false, false, "[ Apply feeds ] [ Stop all ] [ ] Synchronize"},
      {false, false, false, "[ Apply feeds ] [ Resume all ] [ ] Synchronize"},
      {true, true, false, "[ Apply feeds ] [ Stop all ] [ Resume all ] [ ] Synchronize"},
      {true, true, true, "[ Apply feeds ] [ Stop all ] [ ] Synchronize"},
  };
  for (const Case& c : cases) {
    state.videoDesiredActive = c.videoActive;
    state.audioUUID = c.audioUUID ? kAudioUUID : "";
    state.audioDesiredActive = c.audioActive;
    EXPECT_THAT(Section(frame(), "--- Controls"), ElementsAre("--- Controls", c.want));
  }
  // With no flow named and nothing wanted there is nothing to stop or resume, so both buttons go
  // away.
  state.videoUUID.clear();
  state.videoDesiredActive = false;
  state.audioUUID.clear();
  state.audioDesiredActive = false;
  EXPECT_THAT(Section(frame(), "--- Controls"),
              ElementsAre("--- Controls", "[ Apply feeds ] [ ] Synchronize"));
}

TEST_F(SettingsWindowTest, SynchronizeTogglesAndFollowsTheController) {
  frame();
  auto lines = click("Synchronize");
  // 11 asks for sync and 12 gives it up. The box is redrawn ticked in the same frame, before any
  // controller could have answered.
  EXPECT_EQ(sender.Kinds(), std::vector<int>{11});
  EXPECT_TRUE(state.sync);
  EXPECT_THAT(Section(lines, "--- Controls"),
              ElementsAre("--- Controls", "[ Apply feeds ] [ Stop all ] [x] Synchronize"));
  click("Synchronize");
  EXPECT_EQ(sender.Kinds(), (std::vector<int>{11, 12}));
  EXPECT_FALSE(state.sync);

  // With a snapshot the box shows the controller's request; a dropped toggle reverts next frame.
  snap.session = snapshotOf({"/dev/shm/mxl", kVideoUUID, true}, {}, true, playback::TopologyIndependent);
  EXPECT_THAT(Section(frame(), "--- Controls"),
              ElementsAre("--- Controls", "[ Apply feeds ] [ Stop all ] [x] Synchronize"));
  // The snapshot has just ticked the box, so this click means "off" and sends 12 again. As the
  // snapshot does not change, the next frame ticks it once more.
  click("Synchronize");
  EXPECT_EQ(sender.Kinds(), (std::vector<int>{11, 12, 12}));
  EXPECT_THAT(Section(frame(), "--- Controls"),
              ElementsAre("--- Controls", "[ Apply feeds ] [ Stop all ] [x] Synchronize"));
  EXPECT_TRUE(state.sync);
}

TEST_F(SettingsWindowTest, ShowStatsEditsTheStatsFlag) {
  frame();
  EXPECT_THAT(Section(click("Show stats"), "--- Feeds stats"),
              ElementsAre("--- Feeds stats", "[x] Show stats"));
  EXPECT_TRUE(statsOpen);
  click("Show stats");
  EXPECT_FALSE(statsOpen);
  // Showing the stats is a matter of the overlay alone, so it must not reach the controller.
  EXPECT_TRUE(sender.sent.empty());
}

TEST_F(SettingsWindowTest, EditedFieldsAreTrimmedWhenTheyLoseFocus) {
  state.videoUUID.clear();
  frame();
  Focus(kWin, "Video UUID");
  frame();
  Type("  abc-123 \xC2\xA0");  // ends in a no-break space
  frame();
  EXPECT_EQ(state.videoUUID, "  abc-123 \xC2\xA0");  // kept as typed while editing
  EXPECT_TRUE(ctx.IO().WantCaptureKeyboard);         // the frame loop's hot keys stay off meanwhile
  // Moving on to another field ends the edit, and only then is the text trimmed. Trimming while
  // typing would take away spaces the user has just entered.
  Focus(kWin, "Video domain");
  frame();
  frame();
  // The no-break space goes as well as the plain ones. It is two bytes in UTF-8, so a trim that
  // looks only at ASCII blanks would leave it behind.
  EXPECT_EQ(state.videoUUID, "abc-123");
}

TEST_F(SettingsWindowTest, TypingLongTextGrowsTheField) {
  state.audioUUID.clear();
  frame();
  Focus(kWin, "Audio UUID");
  frame();
  // Far longer than the 36 characters of a UUID, so the text arrives whole only if the field's
  // buffer grows with the input instead of cutting it.
  const std::string longText(300, 'x');
  Type(longText.c_str());
  frame();
  frame();
  EXPECT_EQ(state.audioUUID, longText);
}

TEST_F(SettingsWindowTest, ClosedOrCollapsedWindowDrawsNoContents) {
  frame();
  // "#CLOSE" is the ID ImGui itself gives to a window's close button. The frame after it handles
  // the click and clears the open flag, and the one after that draws nothing.
  Click(kWin, "#CLOSE");
  frame();
  EXPECT_FALSE(open);
  EXPECT_THAT(frame(), IsEmpty());

  open = true;
  frame();
  // ImGui looks the window up by name here and ignores names it does not know, so the window must
  // have been drawn before.
  ImGui::SetWindowCollapsed(kWin, true);
  const auto lines = frame();
  EXPECT_THAT(lines, Not(Contains("### Feeds ###")));
}

TEST(SyncExplanation, Cases) {
  using playback::TopologyIdle;
  using playback::TopologyIndependent;
  using playback::TopologySynchronized;
  struct Case {
    const char* name;
    bool sync, videoConfigured, audioConfigured, videoActive, audioActive;
    std::string videoDomain, audioDomain;
    playback::SessionTopology topology;
    std::optional<std::string> want;
  };
  // The reasons have an order: a feed without a flow comes first, then a stopped feed, and only
  // with both active the domains. So "one stopped" waits for both to be active, although the
  // shared domain alone would read as "currently unavailable".
  const Case cases[] = {
      {"not requested", false, true, true, true, true, "/a", "/a", TopologyIndependent, std::nullopt},
      {"synchronized", true, true, true, true, true, "/a", "/a", TopologySynchronized, std::nullopt},
      {"audio missing", true, true, false, true, false, "/a", "", TopologyIndependent,
       "Sync requested: waiting for both feeds to be configured."},
      {"video missing", true, false, true, false, true, "", "/a", TopologyIndependent,
       "Sync requested: waiting for both feeds to be configured."},
      {"domains differ", true, true, true, true, true, "/a", "/b", TopologyIndependent,
       "Sync requested, but native MXL sync requires matching domains. Playing independently."},
      {"same domain", true, true, true, true, true, "/a", "/a", TopologyIndependent,
       "Sync requested but currently unavailable. Playing independently."},
      {"one stopped", true, true, true, true, false, "/a", "/a", TopologyIndependent,
       "Sync requested: waiting for both feeds to be active."},
      {"both stopped", true, true, true, false, false, "/a", "/a", TopologyIdle,
       "Sync requested: waiting for both feeds to be active."},
  };
  for (const Case& c : cases) {
    FeedEditorState s;
    s.sync = c.sync;
    s.videoConfigured = c.videoConfigured;
    s.audioConfigured = c.audioConfigured;
    s.videoDesiredActive = c.videoActive;
    s.audioDesiredActive = c.audioActive;
    // Editor and snapshot are built from the same row, so they never contradict each other; a feed
    // that is not configured gets an empty UUID.
    const auto session =
        snapshotOf({c.videoDomain, c.videoConfigured ? "v" : "", c.videoActive},
                   {c.audioDomain, c.audioConfigured ? "a" : "", c.audioActive}, c.sync, c.topology);
    EXPECT_EQ(syncExplanation(s, session), c.want) << c.name;
  }
  FeedEditorState s;
  s.sync = true;
  // Without a snapshot it is not known yet whether the request can be met, so nothing is explained
  // even though sync is ticked.
  EXPECT_EQ(syncExplanation(s, std::nullopt), std::nullopt);
}

TEST_F(SettingsWindowTest, DebugTextsWhileStarting) {
  EXPECT_THAT(Section(openDebug(), "### Debug Info ###"),
              ElementsAre("### Debug Info ###", "Topology: starting"));
  const auto lines = frame();
  EXPECT_THAT(lines, Contains("Current playback"));
  // Section returned only the two lines above, so the rest of the debug texts is taken from this
  // heading to the end of the frame. The video still reads as active because, without a snapshot,
  // the editor's own flag is shown.
  const auto after = std::find(lines.begin(), lines.end(), "Current playback");
  EXPECT_THAT(
      std::vector<std::string>(after, lines.end()),
      ElementsAre("Current playback", "Playback controller is starting", "--------------------------------",
                  "Video desired: active", "Audio desired: not configured"));
}

TEST_F(SettingsWindowTest, DebugTextsExplainAndDetailTheStatuses) {
  state.audioUUID = kAudioUUID;
  snap.session = snapshotOf({"/dev/shm/mxl", kVideoUUID, true}, {"/dev/shm/mxl", kAudioUUID, true}, true,
                            playback::TopologyIndependent, 3);
  snap.status.HasVideo = true;
  snap.status.Video.State = playback::StateReconnecting;
  snap.status.Video.Attempt = 3;
  snap.status.Video.FailedAttempts = 2;
  // 1.4996 s, chosen to show rounding: the text has to read 1.5s and not the exact figure.
  snap.status.Video.RetryIn = 1'499'600'000ns;
  // The percent sign is there on purpose. Passed as a printf-style format, "% o" would be taken
  // for a conversion, so the error has to be drawn as plain text.
  snap.status.Video.Err = base::NewError("open video: flow 5fbec3b1 not found (50% of the time)");
  const auto lines = openDebug();
  const auto from = std::find(lines.begin(), lines.end(), "### Debug Info ###");
  // Without the heading the range below would be empty, and the comparison would fail without
  // saying why.
  ASSERT_NE(from, lines.end());
  EXPECT_THAT(
      std::vector<std::string>(from, lines.end()),
      ElementsAre("### Debug Info ###", "Topology: independent (generation 3)",
                  "Sync requested but currently unavailable. Playing independently.",
                  "--------------------------------", "Current playback", "Video: reconnecting",
                  "Attempt: 3, failed: 2", "Retry in: 1.5s",
                  "open video: flow 5fbec3b1 not found (50% of the time)", "Audio: not started",
                  "--------------------------------", "Video desired: active", "Audio desired: active"));
}

TEST_F(SettingsWindowTest, DebugTextsPerTopology) {
  snap.session = snapshotOf({"/dev/shm/mxl", kVideoUUID, false}, {}, false, playback::TopologyIdle, 2);
  auto lines = openDebug();
  auto from = std::find(lines.begin(), lines.end(), "Current playback");
  EXPECT_THAT(std::vector<std::string>(from, lines.end()),
              ElementsAre("Current playback", "No active feeds", "--------------------------------",
                          "Video desired: stopped", "Audio desired: not configured"));

  // The audio field of the editor is still empty here, yet the last line reads active: the refresh
  // takes the flags from the snapshot, not from the texts.
  snap.session =
      snapshotOf({"/d", kVideoUUID, true}, {"/d", kAudioUUID, true}, true, playback::TopologySynchronized, 5);
  // Only the group has a status, and its lines take the place of the separate Video and Audio
  // ones.
  snap.status.HasSync = true;
  snap.status.Sync.State = playback::StatePlaying;
  snap.status.Sync.Attempt = 1;
  lines = frame();
  EXPECT_THAT(lines, Contains("Topology: synchronized (generation 5)"));
  // Searched again because assigning the new frame to lines made the old iterator invalid.
  from = std::find(lines.begin(), lines.end(), "Current playback");
  EXPECT_THAT(
      std::vector<std::string>(from, lines.end()),
      ElementsAre("Current playback", "Synchronized group: playing", "Attempt: 1, failed: 0",
                  "--------------------------------", "Video desired: active", "Audio desired: active"));
}

TEST_F(OverlayHarness, PanelsInFrameLoopOrder) {
  OverlayWindowFlags flags;
  flags.statsWindowOpen = true;
  // Neither feed has a UUID, so the video flags start false and can only become true below through
  // a refresh from the snapshot.
  FeedEditorState feeds = NewFeedEditorState("/d", "", "/d", "", false);
  OverlaySnapshots snap;
  snap.session = snapshotOf({"/d", kVideoUUID, true}, {}, false, playback::TopologyIndependent);
  RecordingSender sender;
  Frame([&] { DrawOverlayPanels(flags, 1280, 720, feeds, snap, FrameLoopFigures{}, sender, {}); });
  // The refresh ran between the windows: the editor shows the controller's desired video.
  EXPECT_TRUE(feeds.videoDesiredActive);
  EXPECT_TRUE(feeds.videoConfigured);
  EXPECT_NE(ImGui::FindWindowByName("Stats"), nullptr);
  EXPECT_NE(ImGui::FindWindowByName(kWin), nullptr);
}

}  // namespace
}  // namespace lumetta::app
