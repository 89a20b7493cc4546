/*
 * Runs a PlaylistController on its own thread with a fake clock and hand-fired timers, and checks
 * the snapshots it publishes, the session commands it sends and the timers it arms. The usual path
 * is: a selection raises the revision, sends a session command and publishes a waiting entry; a
 * playing report with that revision arms a timer; its firing moves on to the next entry. Reading
 * the published or sent items also removes them, so tests often call Published() or Sent() merely
 * to drop the output of their setup steps.
 */
#include "playback/playlist_controller.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/select.hpp"
#include "base/token.hpp"
#include "playlist_fakes.hpp"
#include "playlist_fixtures.hpp"

namespace lumetta::playback {
namespace {

using namespace std::chrono_literals;
using base::Duration;
using base::SteadyTime;
using playlisttest::Entries;
using playlisttest::FakeTimers;
using playlisttest::Retry;
using playlisttest::SessionOf;

// Expected deadlines are written as offsets from this start, which keeps them distinct from a zero
// SteadyTime.
const SteadyTime T0 = SteadyTime{} + 1000s;

// Runs one controller on its own thread with a fake clock and fake timers. Commands and events go
// over rendezvous queues, and every step ends with a no-op command, which Run can only take once it
// is back waiting: so after each step everything it published and sent is there to be read.
class ControllerRun {
 public:
  // The default capacity lets Run send session commands while nobody receives, since tests collect
  // them after the step. The playlist is copied into playlist_ first because the argument is moved
  // into the controller later.
  explicit ControllerRun(Playlist playlist, std::size_t sessionCapacity = 32)
      : playlist_(playlist), sessions_(sessionCapacity) {
    PlaylistControllerOptions opts;
    opts.now = [this] { return clock_.Monotonic(); };
    opts.newTimer = timers.Factory();
    // Run publishes from its own thread while the test reads from another, so both sides take mu_.
    opts.published = [this](const PlaylistSnapshot& s) {
      std::lock_guard lk(mu_);
      published_.push_back(s);
    };
    auto made = NewPlaylistController(std::move(playlist), Retry(), sessions_, std::move(opts));
    if (!made) ADD_FAILURE() << made.error().Text();
    controller = std::move(*made);
    // Must come before the thread starts, because the thread reads token_.
    std::tie(token_, cancel_) = base::WithCancel(base::Token());
    thread_ = std::thread([this] {
      // The result is stored before ended_ closes, so whoever sees the close knows that Run has
      // returned.
      result_ = controller->Run(token_, commands_, events_);
      ended_.Close();
    });
    // Returns only when Run is waiting for commands, so the initial snapshot is already in
    // published_ when a test starts.
    Barrier();
  }
  // Cancels first, since the join would otherwise wait for a Run that is still serving its queues.
  // Result() may have joined already, hence the check.
  ~ControllerRun() {
    cancel_();
    if (thread_.joinable()) thread_.join();
  }

  void Command(PlaylistCommandKind kind, std::int64_t index = 0) {
    send(commands_, PlaylistCommand{kind, index});
    Barrier();
  }
  void Select(std::int64_t index) { Command(PlaylistCommandSelect, index); }
  // Hands a command to Run without waiting for it to be handled.
  void SendOnly(PlaylistCommand c) { send(commands_, c); }
  // The revision says which selection the report is about; tests pass old or future ones to see
  // them ignored.
  void Event(PlaylistEventKind kind, std::uint64_t revision, Status failure = {}) {
    send(events_, PlaylistEvent{revision, kind, std::move(failure)});
    Barrier();
  }
  void Playing(std::uint64_t revision) { Event(PlaylistEventPlaying, revision); }
  void Failed(std::uint64_t revision, Status status) {
    Event(PlaylistEventFailed, revision, std::move(status));
  }
  // Hands the timer a firing stamped with the given time and leaves the clock alone. The
  // controller judges expiry by that stamp, so a test can fire at a deadline the clock has not
  // reached.
  void Fire(std::size_t timer, SteadyTime at) {
    timers.Fire(timer, at);
    Barrier();
  }
  // Moves the clock only. The fake timers are not connected to it, so passing a deadline fires
  // nothing until Fire is called.
  void Advance(Duration d) { clock_.Advance(d); }
  SteadyTime Now() const { return clock_.Monotonic(); }

  // Kind 0 is rejected as unknown, so it neither publishes nor sends anything and cannot disturb
  // what a test is about to check.
  void Barrier() { send(commands_, PlaylistCommand{static_cast<PlaylistCommandKind>(0), 0}); }

  // What was published / sent since the last call.
  std::vector<PlaylistSnapshot> Published() {
    std::lock_guard lk(mu_);
    return std::exchange(published_, {});
  }
  std::vector<SessionCommand> Sent() {
    // Takes what is queued without blocking; after a barrier nothing more can arrive until the
    // next step.
    std::vector<SessionCommand> out;
    while (auto c = sessions_.TryRecv()) out.push_back(std::move(*c));
    return out;
  }

  // These three calls have no barrier: after closing the commands or cancelling, Run ends and
  // could not take one. After CloseEvents a test can call Barrier itself.
  void CloseCommands() { commands_.Close(); }
  void CloseEvents() { events_.Close(); }
  void Cancel() { cancel_(); }
  // Waits for Run to return.
  base::Error Result() {
    // The join makes result_ safe to read across threads. Call this once per run, because a thread
    // cannot be joined twice.
    thread_.join();
    return result_;
  }

  const Playlist& playlist() const { return playlist_; }

  FakeTimers timers;
  std::unique_ptr<PlaylistController> controller;

 private:
  template <class T>
  void send(const base::Chan<T>& ch, T value) {
    bool ended = false;
    // Waits for whichever comes first, the send or the end of Run. Without the second case, a Run
    // that returned early would leave the test blocked forever on a queue nobody reads.
    base::Select().Send(ch, std::move(value)).Recv(ended_, [&](auto) { ended = true; }).Wait();
    ASSERT_FALSE(ended) << "Run returned early";
  }

  Playlist playlist_;
  base::FakeClock clock_{base::WallTime{}, T0};
  base::Chan<SessionCommand> sessions_;
  // Capacity 0 is what Barrier depends on: with a buffer, a send would return before Run had taken
  // the command.
  base::Chan<PlaylistCommand> commands_{0};
  base::Chan<PlaylistEvent> events_{0};
  base::Chan<base::Unit> ended_{0};
  base::Token token_;
  base::CancelFunc cancel_;
  base::Error result_;
  // Assigned in the constructor body, when the members declared below it exist too, and joined in
  // the destructor before any member is destroyed.
  std::thread thread_;
  std::mutex mu_;
  std::vector<PlaylistSnapshot> published_;
};

// Timing of an entry that is selected but not yet reported as playing: the full duration remains
// and no deadline is set.
PlaylistTimingState waiting(std::uint64_t rev, Duration d) {
  PlaylistTimingState t;
  t.Revision = rev;
  t.Duration = d;
  t.Remaining = d;
  return t;
}

// Remaining is the time left when the timer was armed, not a live countdown. It is below the
// duration after a resume, for example 3200ms of 5s.
PlaylistTimingState running(std::uint64_t rev, Duration d, Duration remaining, SteadyTime deadline) {
  PlaylistTimingState t = waiting(rev, d);
  t.Remaining = remaining;
  t.Ready = true;
  t.Started = true;
  t.Deadline = deadline;
  return t;
}

// Started is false again and the deadline is cleared, while Ready stays set.
PlaylistTimingState expired(std::uint64_t rev, Duration d) {
  PlaylistTimingState t = waiting(rev, d);
  t.Remaining = 0s;
  t.Ready = true;
  t.Expired = true;
  return t;
}

// Revision 0 can stand for no failure because the first selection already gets revision 1.
struct Want {
  std::optional<std::int64_t> index;  // nullopt: no selection
  std::uint64_t revision;
  PlaylistTimingState timing;
  std::uint64_t failureRevision = 0;  // 0: none
};

void expectSnapshot(const PlaylistSnapshot& got, const Playlist& playlist, const Want& want) {
  EXPECT_EQ(got.State.HasSelection, want.index.has_value());
  if (want.index) {
    EXPECT_EQ(got.State.CurrentIndex, *want.index);
    EXPECT_EQ(got.Entry.Name, playlist.Entries.at(*want.index).Name);
    EXPECT_EQ(got.Entry.Video.UUID, playlist.Entries.at(*want.index).Video.UUID);
    EXPECT_EQ(got.Entry.Duration, playlist.Entries.at(*want.index).Duration);
  } else {
    // Without a selection the snapshot must carry a blank entry, not the first one or a leftover.
    EXPECT_EQ(got.Entry.Name, "");
    EXPECT_EQ(got.Entry.Video.UUID, "");
  }
  EXPECT_EQ(got.Revision, want.revision);
  EXPECT_EQ(got.Timing, want.timing);
  EXPECT_EQ(got.HasFailure, want.failureRevision != 0);
  // Checked even when no failure is wanted, so a cleared record must also have its revision back
  // at 0.
  EXPECT_EQ(got.Failure.Revision, want.failureRevision);
}

// Takes everything published since the last read and demands the exact number, so an empty list
// asserts that nothing was published.
void expectPublished(ControllerRun& run, const std::vector<Want>& wants) {
  std::vector<PlaylistSnapshot> got = run.Published();
  ASSERT_EQ(got.size(), wants.size());
  for (std::size_t i = 0; i < wants.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "snapshot " << i);
    expectSnapshot(got[i], run.playlist(), wants[i]);
  }
}

// Entries are playlist indices in sending order. The expected session is built with the same retry
// policy the controller was given, and an empty list means nothing was sent.
void expectSentEntries(ControllerRun& run, const std::vector<std::int64_t>& entries) {
  std::vector<SessionCommand> got = run.Sent();
  ASSERT_EQ(got.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "session command " << i);
    EXPECT_EQ(got[i].Kind, SessionCommandSetSession);
    EXPECT_EQ(got[i].Session, SessionOf(run.playlist().Entries.at(entries[i]), Retry()));
  }
}

// The UUID and the error text should come back unchanged in the snapshot's failure record.
Status failedVideo(const std::string& uuid) {
  Status s;
  s.Unit = UnitVideo;
  s.State = StateFailed;
  s.Generation = 1;
  s.Feed = FeedConfig{"/dev/shm/a", uuid, true};
  s.Attempt = 1;
  s.FailedAttempts = 1;
  s.Err = base::NewError("flow not found");
  return s;
}

TEST(NewPlaylistController, Checks) {
  base::Chan<SessionCommand> sessions(32);
  Playlist bad = Entries(1, false);
  bad.Entries[0].Duration = -1s;
  auto got = NewPlaylistController(bad, Retry(), sessions);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), bad.Validate().Text());

  got = NewPlaylistController(Entries(1, false), RetryPolicy{}, sessions);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrNonPositiveRetryDelay));

  // All three arguments are unusable here, so the error returned reveals which check runs first.
  got = NewPlaylistController(bad, RetryPolicy{}, base::Chan<SessionCommand>{});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), bad.Validate().Text()) << "the playlist is checked first";

  // A default-constructed channel counts as nil, unlike one made with a capacity.
  got = NewPlaylistController(Entries(1, false), Retry(), base::Chan<SessionCommand>{});
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrNilSessionCommandChannel));
  EXPECT_EQ(got.error().Text(), "session-command channel is nil");

  got = NewPlaylistController(Playlist{}, Retry(), sessions);
  ASSERT_TRUE(got.has_value()) << "an empty playlist is valid";
  EXPECT_FALSE((*got)->Snapshot().has_value()) << "nothing is published before Run";
}

TEST(PlaylistController, PublishesTheInitialSnapshotAndSelectsNothingByItself) {
  ControllerRun run(Entries(3, false));
  expectPublished(run, {{std::nullopt, 0, PlaylistTimingState{}}});
  expectSentEntries(run, {});
  auto snap = run.controller->Snapshot();
  ASSERT_TRUE(snap.has_value());
  EXPECT_FALSE(snap->State.HasSelection);
  EXPECT_EQ(snap->Revision, 0u);
}

TEST(PlaylistController, EntriesAdvanceByTheirDurationOnceTheyPlay) {
  ControllerRun run(Entries(3, false));
  run.Published();

  run.Select(0);
  expectSentEntries(run, {0});
  expectPublished(run, {{0, 1, waiting(1, 2s)}});
  EXPECT_EQ(run.timers.Count(), 0u) << "the timer waits for the playing report";

  // The deadline counts from the playing report, not from the selection: 500ms of start-up plus 2s
  // gives T0 + 2500ms.
  run.Advance(500ms);  // the feeds take a while to start
  run.Playing(1);
  ASSERT_EQ(run.timers.Count(), 1u);
  EXPECT_EQ(run.timers.Duration(0), 2s);
  expectPublished(run, {{0, 1, running(1, 2s, 2s, T0 + 2500ms)}});

  run.Advance(2s);
  // The firing time equals the deadline exactly, and that already counts as expired.
  run.Fire(0, run.Now());
  expectSentEntries(run, {1});
  expectPublished(run, {{1, 2, waiting(2, 2s)}});

  // Nothing is read between here and the expiry, so the next check sees two snapshots: the running
  // entry 1 and the waiting entry 2.
  run.Playing(2);
  run.Advance(2s);
  run.Fire(1, run.Now());
  expectSentEntries(run, {2});
  expectPublished(run, {{1, 2, running(2, 2s, 2s, T0 + 4500ms)}, {2, 3, waiting(3, 2s)}});

  // The last entry of a playlist that does not loop stays, finished.
  run.Playing(3);
  run.Advance(2s);
  // With nowhere to go, the revision stays at 3 and no session command is sent; only the timing
  // changes.
  run.Fire(2, run.Now());
  expectSentEntries(run, {});
  expectPublished(run, {{2, 3, running(3, 2s, 2s, T0 + 6500ms)}, {2, 3, expired(3, 2s)}});

  // A finished entry ignores a late playing report: nothing is published, no timer is made.
  run.Playing(3);
  expectPublished(run, {});
  EXPECT_EQ(run.timers.Count(), 3u);
}

// The index goes from 1 back to 0 while the revision still rises from 1 to 2.
TEST(PlaylistController, LoopingPlaylistWrapsToTheFirstEntry) {
  ControllerRun run(Entries(2, true));
  run.Select(1);
  run.Playing(1);
  run.Advance(2s);
  run.Fire(0, run.Now());
  expectSentEntries(run, {1, 0});
  run.Published();
  auto snap = run.controller->Snapshot();
  EXPECT_EQ(snap->State.CurrentIndex, 0);
  EXPECT_EQ(snap->Revision, 2u);
}

// Staying in place is not a new selection: the revision, the deadline and the timer are kept.
// Compare this with selecting the current entry explicitly, which restarts it.
TEST(PlaylistController, NextOnTheLastEntryWithoutLoopPublishesAgainAndSendsNothing) {
  ControllerRun run(Entries(2, false));
  run.Select(1);
  run.Playing(1);
  run.Sent();
  run.Published();

  run.Command(PlaylistCommandNext);
  expectSentEntries(run, {});
  expectPublished(run, {{1, 1, running(1, 2s, 2s, T0 + 2s)}});
  EXPECT_FALSE(run.timers.Stopped(0)) << "the running entry keeps its timer";
}

TEST(PlaylistController, PreviousWithoutSelectionPicksTheLastWhenLooping) {
  ControllerRun looping(Entries(3, true));
  looping.Command(PlaylistCommandPrevious);
  expectSentEntries(looping, {2});

  ControllerRun stopping(Entries(3, false));
  stopping.Command(PlaylistCommandPrevious);
  expectSentEntries(stopping, {0});
}

TEST(PlaylistController, SelectingTheCurrentEntryAgainRestartsIt) {
  ControllerRun run(Entries(2, false));
  run.Select(0);
  run.Playing(1);
  run.Advance(1500ms);
  run.Sent();
  run.Published();

  // An explicit selection of the same index takes a new revision, resends the session and drops
  // the 500ms that were left.
  run.Select(0);
  expectSentEntries(run, {0});
  expectPublished(run, {{0, 2, waiting(2, 2s)}});
  EXPECT_TRUE(run.timers.Stopped(0));

  // A report about the first play of the entry no longer counts.
  run.Playing(1);
  expectPublished(run, {});
  run.Playing(2);
  ASSERT_EQ(run.timers.Count(), 2u);
  EXPECT_EQ(run.timers.Duration(1), 2s);
  expectPublished(run, {{0, 2, running(2, 2s, 2s, T0 + 1500ms + 2s)}});
}

// Wrapping from the only entry leads back to itself, which counts as no move: the entry expires
// under revision 1 instead of restarting.
TEST(PlaylistController, OneEntryLoopExpiresAndStays) {
  ControllerRun run(Entries(1, true));
  run.Select(0);
  run.Playing(1);
  run.Sent();
  run.Published();
  run.Advance(2s);
  run.Fire(0, run.Now());
  expectSentEntries(run, {});
  expectPublished(run, {{0, 1, expired(1, 2s)}});
}

TEST(PlaylistController, PauseBeforePlayingThenPlayingThenResume) {
  ControllerRun run(Entries(2, false));
  run.Select(0);
  run.Published();

  run.Command(PlaylistCommandPauseTiming);
  PlaylistTimingState paused = waiting(1, 2s);
  paused.Paused = true;
  run.Advance(1s);
  // A playing report during a pause sets Ready but arms nothing, so the 2s are still whole when
  // the resume comes at T0 + 11s.
  run.Playing(1);
  PlaylistTimingState readyPaused = paused;
  readyPaused.Ready = true;
  EXPECT_EQ(run.timers.Count(), 0u) << "no timer while paused";

  run.Advance(10s);
  run.Command(PlaylistCommandResumeTiming);
  ASSERT_EQ(run.timers.Count(), 1u);
  EXPECT_EQ(run.timers.Duration(0), 2s);
  expectPublished(run, {{0, 1, paused}, {0, 1, readyPaused}, {0, 1, running(1, 2s, 2s, T0 + 11s + 2s)}});
}

// Resuming clears the pause but cannot start the time while the entry is not ready; the playing
// report then arms the timer.
TEST(PlaylistController, ResumeBeforeAnyPlayingReportWaitsForIt) {
  ControllerRun run(Entries(2, false));
  run.Select(0);
  run.Command(PlaylistCommandPauseTiming);
  run.Command(PlaylistCommandResumeTiming);
  EXPECT_EQ(run.timers.Count(), 0u);
  run.Published();
  run.Playing(1);
  ASSERT_EQ(run.timers.Count(), 1u);
  expectPublished(run, {{0, 1, running(1, 2s, 2s, T0 + 2s)}});
}

TEST(PlaylistController, PauseWithThreePointTwoSecondsLeftAndResume) {
  Playlist p = Entries(2, false, 5s);
  ControllerRun run(p);
  run.Select(0);
  run.Playing(1);
  run.Published();

  // 1.8s of the 5s have run, so the pause must keep 3.2s.
  run.Advance(1800ms);
  run.Command(PlaylistCommandPauseTiming);
  EXPECT_TRUE(run.timers.Stopped(0));
  PlaylistTimingState paused = waiting(1, 5s);
  paused.Ready = true;
  paused.Paused = true;
  paused.Remaining = 3200ms;

  // Pausing twice and a second pause-time report change nothing.
  run.Command(PlaylistCommandPauseTiming);

  run.Advance(1min);
  run.Command(PlaylistCommandResumeTiming);
  ASSERT_EQ(run.timers.Count(), 2u);
  EXPECT_EQ(run.timers.Duration(1), 3200ms);
  // The minute spent paused pushes the deadline back: 1.8s + 60s + 3.2s puts it at T0 + 65s.
  const SteadyTime deadline = T0 + 1800ms + 1min + 3200ms;
  expectPublished(run, {{0, 1, paused}, {0, 1, running(1, 5s, 3200ms, deadline)}});

  run.Command(PlaylistCommandResumeTiming);  // not paused: ignored
  // The clock still stands at the resume; the stamp passed here is what makes this an expiry.
  run.Fire(1, deadline);
  expectSentEntries(run, {0, 1});
  expectPublished(run, {{1, 2, waiting(2, 5s)}});
}

// The pause belongs to the playlist's progress, not to one entry: it carries over to the next
// timed entry, which starts with its own full 5s and not with the 4s left on the first.
TEST(PlaylistController, NextWhilePausedKeepsTheNewEntryPaused) {
  Playlist p = Entries(3, false, 5s);
  p.Entries[2].Duration = 0s;  // manual: nothing to pause
  ControllerRun run(p);
  run.Select(0);
  run.Playing(1);
  run.Advance(1s);
  run.Command(PlaylistCommandPauseTiming);
  run.Published();

  run.Command(PlaylistCommandNext);
  PlaylistTimingState paused = waiting(2, 5s);
  paused.Paused = true;
  // Its feeds play: ready, but the timer waits for the resume.
  run.Playing(2);
  PlaylistTimingState readyPaused = paused;
  readyPaused.Ready = true;
  EXPECT_EQ(run.timers.Count(), 1u) << "only the first entry's timer was ever armed";
  run.Advance(30s);
  run.Command(PlaylistCommandResumeTiming);
  ASSERT_EQ(run.timers.Count(), 2u);
  EXPECT_EQ(run.timers.Duration(1), 5s) << "the new entry's full time, from the resume";
  expectPublished(run, {{1, 2, paused}, {1, 2, readyPaused}, {1, 2, running(2, 5s, 5s, T0 + 31s + 5s)}});

  // Paused again, Next reaches a manual entry: it has no timer, so no pause either.
  run.Command(PlaylistCommandPauseTiming);
  run.Command(PlaylistCommandNext);
  run.Published();
  EXPECT_FALSE(run.controller->Snapshot()->Timing.Paused);
  expectSentEntries(run, {0, 1, 2});
}

// Being one nanosecond short of the deadline must not move the playlist on.
TEST(PlaylistController, AFiringBeforeTheDeadlineIsNoExpiry) {
  ControllerRun run(Entries(2, false));
  run.Select(0);
  run.Playing(1);
  run.Sent();
  run.Published();
  run.Fire(0, T0 + 2s - 1ns);
  expectPublished(run, {});
  expectSentEntries(run, {});
}

TEST(PlaylistController, APauseThatLosesTheRaceWithTheTimerDiscardsTheFiring) {
  ControllerRun run(Entries(2, false));
  run.Select(0);
  // Makes stopping a timer come too late, with a firing already pending. The controller has to
  // discard that firing, or it could be taken up after the pause.
  run.timers.LoseStopRaces();
  run.Playing(1);
  run.Advance(500ms);
  run.Sent();
  run.Published();

  run.Command(PlaylistCommandPauseTiming);
  EXPECT_FALSE(run.timers.Pending(0)) << "the late firing was discarded";
  PlaylistTimingState paused = waiting(1, 2s);
  paused.Ready = true;
  paused.Paused = true;
  // 500ms of the 2s have run when the pause arrives.
  paused.Remaining = 1500ms;
  expectPublished(run, {{0, 1, paused}});
  expectSentEntries(run, {});
}

// With a duration of zero, playing reports, pauses and resumes all leave the snapshot alone, so
// none of them publishes.
TEST(PlaylistController, ManualEntriesHaveNoTimer) {
  ControllerRun run(Entries(2, false, 0s));
  run.Select(0);
  run.Published();
  run.Playing(1);
  run.Command(PlaylistCommandPauseTiming);
  run.Command(PlaylistCommandResumeTiming);
  EXPECT_EQ(run.timers.Count(), 0u);
  expectPublished(run, {});
}

// A rejected command is silent, unlike Next on the last entry, which succeeds without moving and
// publishes again.
TEST(PlaylistController, InvalidCommandsAreDroppedWithoutPublishing) {
  ControllerRun run(Entries(2, false));
  run.Select(1);
  run.Published();
  run.Sent();
  run.Select(2);
  run.Select(-1);
  run.Command(static_cast<PlaylistCommandKind>(9));
  expectPublished(run, {});
  expectSentEntries(run, {});

  ControllerRun empty(Playlist{});
  empty.Published();
  empty.Select(0);
  empty.Command(PlaylistCommandNext);
  expectPublished(empty, {});
  expectSentEntries(empty, {});
}

TEST(PlaylistController, FailureUnderWaitResetsTheTimingAndStays) {
  Playlist p = Entries(2, false);
  ControllerRun run(p);
  run.Select(1);
  run.Playing(1);
  run.Advance(1s);
  run.Sent();
  run.Published();

  // Under the wait policy the entry keeps its index and revision, sends nothing and returns to the
  // full 2s, although 1s had already run.
  run.Failed(1, failedVideo("uuid-1"));
  EXPECT_TRUE(run.timers.Stopped(0));
  expectSentEntries(run, {});
  expectPublished(run, {{1, 1, waiting(1, 2s), 1}});
  auto snap = run.controller->Snapshot();
  EXPECT_EQ(snap->Failure.EntryIndex, 1);
  EXPECT_EQ(snap->Failure.EntryName, "e1");
  EXPECT_EQ(snap->Failure.Policy, PlaylistFailureWait);
  EXPECT_EQ(snap->Failure.Status.Feed.UUID, "uuid-1");
  EXPECT_EQ(snap->Failure.Status.Err.Text(), "flow not found");

  // The entry can play again (say, the writer came back): its timer starts from the full duration.
  run.Playing(1);
  ASSERT_EQ(run.timers.Count(), 2u);
  expectPublished(run, {{1, 1, running(1, 2s, 2s, T0 + 1s + 2s), 1}});

  // A user's navigation clears the record.
  run.Command(PlaylistCommandPrevious);
  expectPublished(run, {{0, 2, waiting(2, 2s), 0}});
}

// The current revision is 2, and reports for both 1 and 3 must be dropped, so only an exact match
// counts.
TEST(PlaylistController, FailureOfAnOlderRevisionChangesNothing) {
  ControllerRun run(Entries(3, false));
  run.Select(0);
  run.Select(1);
  run.Playing(2);
  run.Published();
  run.Sent();

  run.Failed(1, failedVideo("uuid-0"));
  run.Failed(3, failedVideo("uuid-1"));  // a revision not reached yet
  expectPublished(run, {});
  expectSentEntries(run, {});
  EXPECT_FALSE(run.timers.Stopped(0));
  EXPECT_FALSE(run.controller->Snapshot()->HasFailure);
}

TEST(PlaylistController, FailureWithoutSelectionIsIgnored) {
  ControllerRun run(Entries(2, false));
  run.Published();
  // Revision 0 matches the controller's current revision, so comparing revisions is not enough: a
  // selection must exist as well.
  run.Failed(0, failedVideo("uuid-0"));
  expectPublished(run, {});
}

TEST(PlaylistController, FailureUnderNextMovesOnAndKeepsTheRecord) {
  Playlist p = Entries(3, false);
  p.OnFailure = PlaylistFailureNext;
  ControllerRun run(p);
  run.Select(0);
  run.Sent();
  run.Published();

  // The snapshot moves to revision 2 while its failure record still names revision 1, the play
  // that failed.
  run.Failed(1, failedVideo("uuid-0"));
  expectSentEntries(run, {1});
  expectPublished(run, {{1, 2, waiting(2, 2s), 1}});

  // Entry 1 fails without ever having played, and the playlist moves on just the same. The newer
  // failure replaces the older record.
  run.Failed(2, failedVideo("uuid-1"));
  expectSentEntries(run, {2});
  expectPublished(run, {{2, 3, waiting(3, 2s), 2}});
  EXPECT_EQ(run.controller->Snapshot()->Failure.EntryName, "e1");

  // On the last entry of a playlist that does not loop: recorded, reset, stays.
  run.Playing(3);
  run.Published();
  run.Failed(3, failedVideo("uuid-2"));
  expectSentEntries(run, {});
  expectPublished(run, {{2, 3, waiting(3, 2s), 3}});
  EXPECT_EQ(run.controller->Snapshot()->Failure.Policy, PlaylistFailureNext);

  // A user selection clears the record.
  run.Select(2);
  expectSentEntries(run, {2});
  expectPublished(run, {{2, 4, waiting(4, 2s), 0}});
}

TEST(PlaylistController, EveryNewSelectionAndPauseStopsTheTimer) {
  ControllerRun run(Entries(3, false));
  run.Select(0);
  run.Playing(1);
  run.Select(2);
  EXPECT_TRUE(run.timers.Stopped(0));
  run.Sent();
  run.Published();
  run.Playing(2);
  run.Advance(1s);
  run.Command(PlaylistCommandPauseTiming);
  EXPECT_TRUE(run.timers.Stopped(1));
  // Pausing affects the timing alone; the session is not told about it.
  expectSentEntries(run, {});
}

TEST(PlaylistController, ClosedCommandQueueEndsRunAndStopsTheTimer) {
  ControllerRun run(Entries(2, false));
  run.Select(0);
  run.Playing(1);
  run.CloseCommands();
  // No error: closing the command queue is a normal way to end Run, unlike cancelling it.
  EXPECT_FALSE(run.Result());
  EXPECT_TRUE(run.timers.Stopped(0));
  EXPECT_TRUE(run.controller->Snapshot().has_value()) << "the last snapshot stays readable";
}

TEST(PlaylistController, CancelEndsRunWithTheTokensErrorAndStopsTheTimer) {
  ControllerRun run(Entries(2, false));
  run.Select(0);
  // The firing that arrives too late must be cleared on the way out of Run as well, not only on a
  // pause.
  run.timers.LoseStopRaces();
  run.Playing(1);
  run.Cancel();
  base::Error err = run.Result();
  EXPECT_TRUE(base::Is(err, base::ErrCanceled)) << err.Text();
  EXPECT_TRUE(run.timers.Stopped(0));
  EXPECT_FALSE(run.timers.Pending(0));
}

TEST(PlaylistController, ClosedEventQueueIsNoLongerWatched) {
  ControllerRun run(Entries(2, false));
  // A closed queue is always ready to receive, so Run has to drop it from its wait or it would
  // spin. The commands that follow show that it still works.
  run.CloseEvents();
  run.Barrier();
  run.Select(1);
  expectSentEntries(run, {1});
  run.Command(PlaylistCommandPauseTiming);
  EXPECT_TRUE(run.controller->Snapshot()->Timing.Paused);
}

TEST(PlaylistController, CancelWhileWaitingForRoomInTheSessionQueue) {
  // With capacity 0 and no receiver, the send to the session queue can never finish, so only the
  // cancellation can free Run.
  ControllerRun run(Entries(2, false), /*sessionCapacity=*/0);  // nobody takes session commands
  run.Published();
  // Sent without a barrier, because a blocked Run could not take one and the test would hang.
  run.SendOnly(PlaylistCommand{PlaylistCommandSelect, 1});  // Run takes it and blocks sending
  run.Cancel();
  base::Error err = run.Result();
  EXPECT_TRUE(base::Is(err, base::ErrCanceled)) << err.Text();
  // The selection becomes visible only after its session command was delivered, so the abandoned
  // one leaves no snapshot and the revision stays at 0.
  expectPublished(run, {});
  EXPECT_EQ(run.controller->Snapshot()->Revision, 0u);
}

}  // namespace
}  // namespace lumetta::playback
