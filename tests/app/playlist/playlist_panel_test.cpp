/*
 * Draws the settings window frame by frame and compares the text lines of the playlist panel with
 * the expected ones. The fixture holds the view, a snapshot and a recorder for commands; a test
 * changes these, calls frame() and reads the lines under the Playlist header. click() presses a
 * widget and then draws again, so a test sees the panel after the press. The panel gets its
 * snapshot and its time through callbacks, and the time stands still, so the real clock plays no
 * part. The tests at the end call the naming, progress and rounding functions directly.
 */
#include "app/playlist/playlist_panel.hpp"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "app/overlay/settings_window.hpp"
#include "overlay_harness.hpp"

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kWin = "Settings & Info";
// Lies far above the clock's zero, so a past deadline such as kT0 - 1h is still an ordinary
// positive time.
const base::SteadyTime kT0 = base::SteadyTime{} + 1000h;  // the "current time" of every frame

// Takes the place of the receiver of the panel's commands. A call is written down as text in
// `calls`, in the order of arrival, and answered with `accept`.
class RecordingOps final : public PlaylistOperations {
 public:
  // The index is part of the text, so a test sees which entry was chosen and not just that one
  // was.
  bool Select(std::int64_t i) override { return record("Select " + std::to_string(i)); }
  bool Next() override { return record("Next"); }
  bool Previous() override { return record("Previous"); }
  bool Pause() override { return record("Pause"); }
  bool Resume() override { return record("Resume"); }

  std::vector<std::string> calls;
  // Set to false, the recorder refuses commands but still writes them down, which is how a test
  // plays a dropped command.
  bool accept = true;

 private:
  bool record(std::string call) {
    calls.push_back(std::move(call));
    return accept;
  }
};

// A duration of zero gives an entry without a timer, which the panel reports as manual advance. An
// empty feed leaves out that feed's line.
playback::PlaylistEntry entry(std::string name, playback::PlaylistFeed video, playback::PlaylistFeed audio,
                              bool sync, base::Duration duration) {
  return {.Name = std::move(name),
          .Video = std::move(video),
          .Audio = std::move(audio),
          .SyncRequested = sync,
          .Duration = duration};
}

class PlaylistPanelTest : public testing::OverlayHarness {
 protected:
  PlaylistPanelTest() {
    // The three entries differ in what the panel must cope with: the first has a name, both feeds
    // and sync; the second has only video and no duration; the third has only audio and lasts 90s.
    view.Playlist.Entries = {
        entry("Opening", {"/dev/shm/mxl", "v-uuid"}, {"/dev/shm/mxl", "a-uuid"}, true, 10s),
        entry("", {"/dev/shm/other", "v2-uuid"}, {}, false, 0s),
        entry("", {}, {"/dev/shm/mxl", "a2-uuid"}, false, 90s),
    };
    view.Playlist.Loop = true;
    view.Playlist.OnFailure = playback::PlaylistFailureNext;
    view.Path = "/srv/shows/evening.json";
    view.Retry = {3, 250ms, 10s};
    // Reads the member at the time of the call, so a test that assigns `snapshot` between two
    // frames changes what the second one shows.
    view.Snapshot = [this] { return snapshot; };
    view.Now = [] { return kT0; };
  }

  // One frame of the settings window with this panel as its "Playlist" header; returns the lines of
  // that header only.
  std::vector<std::string> frame() {
    // The harness returns the lines of the whole window, so the other headers have to be filtered
    // out below.
    const std::vector<std::string> all = Frame([&] {
      DrawSettingsWindow(open, statsOpen, 720, feeds, snaps, sender, [&] { DrawPlaylistPanel(view, ops); });
    });
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& l : all) {
      // A line starting with ### opens a new header. Lines are kept from the Playlist header up to
      // the next one, and the header line itself is left out.
      if (l.starts_with("###")) {
        in = l == "### Playlist ###";
        continue;
      }
      if (in) out.push_back(l);
    }
    return out;
  }
  // The lines returned come from one more frame drawn after Click, not from the click itself. The
  // open entry list is a window of its own, so its items need `window` to be given.
  std::vector<std::string> click(const char* label, const char* window = kWin) {
    Click(window, label);
    return frame();
  }

  // Selects entry `index` with the given timing.
  void select(std::int64_t index, playback::PlaylistTimingState timing = {}) {
    playback::PlaylistSnapshot s;
    s.State = {index, true};
    // at() throws for an index outside the playlist, and a negative one turns into a huge unsigned
    // number and throws too, so a mistaken index stops the test here.
    s.Entry = view.Playlist.Entries.at(static_cast<std::size_t>(index));
    s.Revision = 4;
    // The timing gets the same revision as the snapshot and the entry's own duration, so a case
    // has to state only its flags, the remaining time and the deadline.
    timing.Revision = 4;
    timing.Duration = s.Entry.Duration;
    s.Timing = timing;
    snapshot = s;
  }

  PlaylistPanelView view;
  // Empty until a test sets it, as before the controller has published anything.
  std::optional<playback::PlaylistSnapshot> snapshot;
  RecordingOps ops;
  bool open = true;
  bool statsOpen = false;
  FeedEditorState feeds = NewFeedEditorState("", "", "", "", false);
  OverlaySnapshots snaps;
  testing::RecordingSender sender;
};

// When `first` is missing the result is empty, so the comparison that follows fails instead of
// matching some other part of the panel.
std::vector<std::string> from(const std::vector<std::string>& lines, const std::string& first) {
  auto it = std::find(lines.begin(), lines.end(), first);
  return {it, lines.end()};
}

TEST_F(PlaylistPanelTest, BeforeAnySnapshotShowsTheFileAndNoSelection) {
  EXPECT_THAT(frame(),
              ElementsAre("File: /srv/shows/evening.json", "Entries: 3", "End behavior: loop",
                          "Failure behavior: next", "Attempts per entry: 3", "Retry delay: 250ms to 10s",
                          "{ No entry selected } Entry", "[ Previous ] [ Next ]"));
}

// A default snapshot exists but selects nothing, and must give the same selector and buttons as
// having no snapshot at all.
TEST_F(PlaylistPanelTest, SnapshotWithoutSelectionOffersNoTimerAndNoCurrentEntry) {
  snapshot = playback::PlaylistSnapshot{};
  const auto lines = frame();
  EXPECT_THAT(lines, Contains("{ No entry selected } Entry"));
  // Contains compares whole lines, so a timer button after Next would make this fail.
  EXPECT_THAT(lines, Contains("[ Previous ] [ Next ]"));
  EXPECT_THAT(lines, Not(Contains("--- Current entry")));
}

TEST_F(PlaylistPanelTest, FileAndRetryFacts) {
  struct Case {
    bool loop;
    playback::PlaylistFailurePolicy policy;
    playback::RetryPolicy retry;
    std::vector<std::string> want;
  };
  // Zero attempts is shown as infinite, while the other numbers here, even -1, are printed as they
  // stand. Delays are written in mixed units: 90s gives 1m30s, 1500ms gives 1.5s and 2h gives
  // 2h0m0s.
  const Case cases[] = {
      {false,
       playback::PlaylistFailureWait,
       {0, 500ms, 5s},
       {"End behavior: stop", "Failure behavior: wait", "Retries: infinite", "Retry delay: 500ms to 5s"}},
      {true,
       playback::PlaylistFailureNext,
       {1, 100ms, 90s},
       {"End behavior: loop", "Failure behavior: next", "Attempts per entry: 1",
        "Retry delay: 100ms to 1m30s"}},
      {false,
       playback::PlaylistFailureWait,
       {-1, 1500ms, 2h},
       {"End behavior: stop", "Failure behavior: wait", "Attempts per entry: -1",
        "Retry delay: 1.5s to 2h0m0s"}},
  };
  for (const Case& c : cases) {
    view.Playlist.Loop = c.loop;
    view.Playlist.OnFailure = c.policy;
    view.Retry = c.retry;
    const auto lines = frame();
    // Guards the iterators below, which would run past the end of a shorter list.
    ASSERT_GE(lines.size(), 6u);
    // Skips the File and Entries lines, then compares the four that depend on the case.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 6), c.want);
  }
}

TEST_F(PlaylistPanelTest, EmptyPlaylist) {
  view.Playlist = {};
  snapshot = playback::PlaylistSnapshot{};
  const auto lines = frame();
  EXPECT_THAT(lines, Contains("Entries: 0"));
  EXPECT_THAT(lines, Contains("{ No entry selected } Entry"));
  // The list opens empty, and nothing can be clicked into it.
  click("Entry##playlist");
  // One more frame, so a command sent a frame late would be in the recorder before it is checked.
  frame();
  EXPECT_THAT(ops.calls, IsEmpty());
}

TEST_F(PlaylistPanelTest, CurrentEntryWithBothFeedsRunning) {
  // The deadline is 3400ms ahead, which rounds to the 3s in the last line. A running timer shows
  // the entry's duration as well as the time left.
  select(0, {.Ready = true, .Started = true, .Deadline = kT0 + 3400ms});
  EXPECT_THAT(from(frame(), "{ Opening } Entry"),
              ElementsAre("{ Opening } Entry", "[ Previous ] [ Next ] [ Pause timer ]", "--- Current entry",
                          "1 of 3: Opening", "Video: v-uuid (/dev/shm/mxl)", "Audio: a-uuid (/dev/shm/mxl)",
                          "Synchronization: requested", "Duration: 10s", "3s"));
}

TEST_F(PlaylistPanelTest, UnnamedEntriesAreNumberedFromOne) {
  // Index 2 has neither a name nor video. It is counted from one as Entry 3, and its Video line is
  // left out rather than shown empty. While the timer waits, no duration is shown.
  select(2);
  EXPECT_THAT(from(frame(), "{ Entry 3 } Entry"),
              ElementsAre("{ Entry 3 } Entry", "[ Previous ] [ Next ] [ Pause timer ]", "--- Current entry",
                          "3 of 3: Entry 3", "Audio: a2-uuid (/dev/shm/mxl)", "Synchronization: independent",
                          "Timing: waiting for playback"));
}

TEST_F(PlaylistPanelTest, TimingStates) {
  struct Case {
    const char* name;
    std::int64_t index;
    playback::PlaylistTimingState timing;
    std::string button;  // "" for none
    // All the lines that follow the Synchronization line, to the end of the panel, so an extra
    // line fails the case.
    std::vector<std::string> timingLines;
  };
  // Index 1 has no duration, so it shows no timer whatever its flags say; index 2 lasts 90s.
  // Paused cases show Remaining and not the deadline: 41400ms becomes 41s. Running cases show the
  // deadline minus kT0: 89600ms rounds to 90s and prints as 1m30s, 2500ms rounds up to 3s, and a
  // deadline 2s in the past is held at 0s.
  const Case cases[] = {
      {"manual advance", 1, {}, "", {"Timing: manual advance"}},
      {"manual advance ignores stale flags", 1, {.Paused = true}, "", {"Timing: manual advance"}},
      {"waiting", 2, {}, "[ Pause timer ]", {"Timing: waiting for playback"}},
      {"paused before the start",
       2,
       {.Paused = true, .Remaining = 90s},
       "[ Resume timer ]",
       {"Timing: paused", "1m30s"}},
      {"paused while running shows the frozen time",
       2,
       {.Ready = true, .Paused = true, .Remaining = 41400ms, .Deadline = {}},
       "[ Resume timer ]",
       {"Timing: paused", "41s"}},
      {"running, rounded to the second",
       2,
       {.Ready = true, .Started = true, .Deadline = kT0 + 89600ms},
       "[ Pause timer ]",
       {"Duration: 1m30s", "1m30s"}},
      {"running, half a second rounds up",
       2,
       {.Ready = true, .Started = true, .Deadline = kT0 + 2500ms},
       "[ Pause timer ]",
       {"Duration: 1m30s", "3s"}},
      {"running past the deadline",
       2,
       {.Ready = true, .Started = true, .Deadline = kT0 - 2s},
       "[ Pause timer ]",
       {"Duration: 1m30s", "0s"}},
      {"expired", 2, {.Ready = true, .Expired = true}, "", {"Timing: finished"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    select(c.index, c.timing);
    const auto lines = frame();
    // A case without a timer button expects the row to end at Next.
    const std::string buttons = "[ Previous ] [ Next ]" + (c.button.empty() ? "" : " " + c.button);
    EXPECT_THAT(lines, Contains(buttons));
    const auto sync = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& l) { return l.starts_with("Synchronization: "); });
    // Without this line there would be nothing to step over in `sync + 1`.
    ASSERT_NE(sync, lines.end());
    EXPECT_EQ(std::vector<std::string>(sync + 1, lines.end()), c.timingLines);
  }
}

TEST_F(PlaylistPanelTest, LastFailure) {
  select(2);
  snapshot->HasFailure = true;
  // The failure belongs to another entry and an earlier revision than the current one, as after a
  // move to the next entry, and is shown all the same. The percent sign in the error text must
  // come out unchanged, which it would not if the text were used as a format string.
  snapshot->Failure = {.EntryIndex = 1,
                       .EntryName = "",
                       .Revision = 3,
                       .Policy = playback::PlaylistFailureNext,
                       .Status = {.Unit = playback::UnitVideo,
                                  .State = playback::StateFailed,
                                  .Attempt = 2,
                                  .FailedAttempts = 2,
                                  .Err = base::NewError("open video: flow 100% gone")}};
  EXPECT_THAT(from(frame(), "--- Last failure"),
              ElementsAre("--- Last failure", "Entry 2: video failed", "Attempts: 2 | failed attempts: 2",
                          "Policy: next", "open video: flow 100% gone", "{ Entry 3 } Entry",
                          "[ Previous ] [ Next ] [ Pause timer ]", "--- Current entry", "3 of 3: Entry 3",
                          "Audio: a2-uuid (/dev/shm/mxl)", "Synchronization: independent",
                          "Timing: waiting for playback"));

  // A named entry, a sync failure without an error text.
  snapshot->Failure.EntryIndex = 0;
  // A name in the failure replaces the numbered form, so the line reads Opening and not Entry 1.
  snapshot->Failure.EntryName = "Opening";
  snapshot->Failure.Policy = playback::PlaylistFailureWait;
  snapshot->Failure.Status.Unit = playback::UnitSync;
  // With no error the text line is left out, and the selector follows the Policy line directly.
  snapshot->Failure.Status.Err = {};
  const auto lines = from(frame(), "--- Last failure");
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(
      std::vector<std::string>(lines.begin(), lines.begin() + 5),
      (std::vector<std::string>{"--- Last failure", "Opening: sync failed",
                                "Attempts: 2 | failed attempts: 2", "Policy: wait", "{ Entry 3 } Entry"}));

  // Only HasFailure decides.
  snapshot->HasFailure = false;
  EXPECT_THAT(frame(), Not(Contains("--- Last failure")));
}

TEST_F(PlaylistPanelTest, ButtonsQueueTheirCommands) {
  select(2);
  frame();
  click("Previous##playlist");
  click("Next##playlist");
  click("Pause timer##playlist");
  // The Pause press went no further than the recorder, so the test has to publish the paused state
  // itself before a Resume button can appear.
  select(2, {.Paused = true, .Remaining = 90s});
  frame();
  click("Resume timer##playlist");
  EXPECT_THAT(ops.calls, ElementsAre("Previous", "Next", "Pause", "Resume"));
}

TEST_F(PlaylistPanelTest, DroppedCommandsChangeNothingLocally) {
  ops.accept = false;
  select(2);
  frame();
  const auto lines = click("Pause timer##playlist");
  EXPECT_THAT(ops.calls, ElementsAre("Pause"));
  // The panel shows only what the controller published.
  EXPECT_THAT(lines, Contains("Timing: waiting for playback"));
  // Had the panel switched over by itself, the button would now read Resume timer.
  EXPECT_THAT(lines, Contains("[ Previous ] [ Next ] [ Pause timer ]"));
}

TEST_F(PlaylistPanelTest, EntryListSelectsByPosition) {
  // Two entries with the same name stay distinct items through their position suffix.
  view.Playlist.Entries.push_back(entry("Opening", {"/dev/shm/mxl", "v3-uuid"}, {}, false, 5s));
  select(1);
  frame();
  const auto opened = click("Entry##playlist");
  EXPECT_THAT(opened, Contains("Opening"));
  EXPECT_THAT(opened, Contains("Entry 2"));
  // Dear ImGui names the popup of a combo by its nesting depth, here the first level, so the open
  // list can be found and clicked as a window with this name.
  ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(popup->Active);
  // The current entry has the default focus once the list has opened (Dear ImGui applies it in the
  // frame after the one that opened the list; without it the first item would get it).
  frame();
  // An item's ID is the hash of its full label seeded with the popup's ID. The part after ##
  // counts in the hash although it is not displayed. The shown number starts at one and the suffix
  // at zero, so index 1 is Entry 2 with suffix 1.
  EXPECT_EQ(ImGui::GetCurrentContext()->NavId, ImHashStr("Entry 2##playlist-entry-1", 0, popup->ID));

  // Two items read Opening; suffix 3 picks the one added last, and the command carries that
  // position.
  click("Opening##playlist-entry-3", "##Combo_00");
  EXPECT_THAT(ops.calls, ElementsAre("Select 3"));
  // Choosing an item closes the list, so it is opened again before the next choice.
  click("Entry##playlist");
  click("Entry 3##playlist-entry-2", "##Combo_00");
  click("Entry##playlist");
  click("Opening##playlist-entry-0", "##Combo_00");
  EXPECT_THAT(ops.calls, ElementsAre("Select 3", "Select 2", "Select 0"));
}

TEST_F(PlaylistPanelTest, NoPlaylistHeaderWithoutAPanel) {
  // An empty draw callback must leave out the header itself and not just its contents.
  const auto all = Frame([&] { DrawSettingsWindow(open, statsOpen, 720, feeds, snaps, sender, {}); });
  EXPECT_THAT(all, Not(Contains("### Playlist ###")));
  // The same window with a panel does have the header, which shows that the check above looked for
  // the right text.
  const auto with = Frame([&] {
    DrawSettingsWindow(open, statsOpen, 720, feeds, snaps, sender, [&] { DrawPlaylistPanel(view, ops); });
  });
  EXPECT_THAT(with, Contains("### Playlist ###"));
}

TEST(PlaylistEntryDisplayName, NameOrPositionFromOne) {
  EXPECT_EQ(playlistEntryDisplayName("Bars", 4), "Bars");
  EXPECT_EQ(playlistEntryDisplayName("", 0), "Entry 1");
  // The position counts from zero and the substitute name from one, so position 2 gives Entry 3.
  EXPECT_EQ(playlistEntryDisplayName("", 2), "Entry 3");
}

TEST(PlaylistTimingProgress, Table) {
  using T = playback::PlaylistTimingState;
  struct Case {
    const char* name;
    T timing;
    base::Duration wantRemaining;
    // The part already played, from 0 to 1: with 7500ms of 10s left it is 0.25.
    float wantFraction;
  };
  // The cases fix which state wins: a duration of zero or less gives nothing, then expired comes
  // before paused, and paused before started. A timer that has not started reports its whole
  // duration and ignores the deadline. The remaining time is held between zero and the duration,
  // so 20s left of 10s counts as 10s and -1s as 0s.
  const Case cases[] = {
      {"no duration", {.Duration = 0s, .Started = true, .Deadline = kT0 + 5s}, 0s, 0.0f},
      {"negative duration", {.Duration = -5s, .Paused = true, .Remaining = 3s}, 0s, 0.0f},
      {"expired", {.Duration = 10s, .Ready = true, .Expired = true}, 0s, 1.0f},
      {"expired wins over paused",
       {.Duration = 10s, .Paused = true, .Expired = true, .Remaining = 4s},
       0s,
       1.0f},
      {"not started", {.Duration = 10s, .Remaining = 10s}, 10s, 0.0f},
      {"not started ignores a stale deadline", {.Duration = 10s, .Deadline = kT0 - 1h}, 10s, 0.0f},
      {"paused", {.Duration = 10s, .Ready = true, .Paused = true, .Remaining = 2500ms}, 2500ms, 0.75f},
      {"paused wins over started",
       {.Duration = 10s, .Started = true, .Paused = true, .Remaining = 8s, .Deadline = kT0 + 1s},
       8s,
       0.2f},
      {"paused remaining above duration", {.Duration = 10s, .Paused = true, .Remaining = 20s}, 10s, 0.0f},
      {"paused remaining negative", {.Duration = 10s, .Paused = true, .Remaining = -1s}, 0s, 1.0f},
      {"running", {.Duration = 10s, .Ready = true, .Started = true, .Deadline = kT0 + 7500ms}, 7500ms, 0.25f},
      {"running at its start", {.Duration = 10s, .Started = true, .Deadline = kT0 + 10s}, 10s, 0.0f},
      {"running past its deadline", {.Duration = 10s, .Started = true, .Deadline = kT0 - 3s}, 0s, 1.0f},
      {"deadline beyond the duration", {.Duration = 10s, .Started = true, .Deadline = kT0 + 1h}, 10s, 0.0f},
      {"one nanosecond", {.Duration = 1ns, .Started = true, .Deadline = kT0}, 0s, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlaylistTimingProgress p = playlistTimingProgress(c.timing, kT0);
    EXPECT_EQ(p.Remaining, c.wantRemaining);
    EXPECT_FLOAT_EQ(p.Fraction, c.wantFraction);
  }
  // A deadline far before a clock far ahead: no overflow, the time is up.
  const T farPast{.Duration = 10s, .Started = true, .Deadline = base::SteadyTime::min()};
  // The distance between the two ends of the clock does not fit in its signed count, so
  // subtracting first and limiting afterwards would overflow.
  EXPECT_EQ(playlistTimingProgress(farPast, base::SteadyTime::max()).Remaining, 0s);
  EXPECT_FLOAT_EQ(playlistTimingProgress(farPast, base::SteadyTime::max()).Fraction, 1.0f);
  // The same distance in the other direction: the remaining time is held at the duration.
  const T farFuture{.Duration = 10s, .Started = true, .Deadline = base::SteadyTime::max()};
  EXPECT_EQ(playlistTimingProgress(farFuture, base::SteadyTime::min()).Remaining, 10s);
}

TEST(RoundToSecond, Table) {
  // With a 64-bit count of nanoseconds the maximum ends in 0.854775807s. Less 200ms leaves about
  // 0.655s, which would round up past the range; less 400ms leaves about 0.455s, which rounds down
  // to a whole second that fits.
  constexpr auto kMax = base::Duration::max();
  // Halves go away from zero: 500ms gives 1s and -500ms gives -1s, while 1499999999ns is just
  // short of a half and stays at 1s.
  const std::pair<base::Duration, base::Duration> cases[] = {
      {0s, 0s},
      {499ms, 0s},
      {500ms, 1s},
      {1499999999ns, 1s},
      {1500ms, 2s},
      {89600ms, 90s},
      {90s, 90s},
      {-400ms, 0s},
      {-500ms, -1s},
      {-1600ms, -2s},
      // Past the largest whole second a rounding up saturates, as Go's Round does.
      {kMax, kMax},
      {kMax - 200ms, kMax},
      {kMax - 400ms, kMax - kMax % 1s},
      {base::Duration::min(), base::Duration::min()},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(roundToSecond(in), want) << in.count();
}

}  // namespace
}  // namespace lumetta::app
