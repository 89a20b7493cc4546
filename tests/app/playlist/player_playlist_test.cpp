/*
 * Tests the playlist on two levels. The first tests give runPlaylistThreads small fake bodies and
 * check which of the two bodies' errors, or the token's own, comes back. The later ones build a
 * playerPlaylist over a real session controller whose slot runners are fakes: a selection travels
 * through the command queue to the session controller, the fake slots report into the shared
 * status store, and the playlist then arms a timer that the test fires by hand. Tests that start
 * threads through the fixture call withRoot() first, and read the thread results only after stop()
 * has joined them.
 */
#include "app/playlist/player_playlist.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/select.hpp"
#include "playback/context_values.hpp"
#include "playback/session_controller.hpp"
#include "playback/status_store.hpp"

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;
using playback::PlaylistCommand;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using RunFn = std::function<base::Error(const base::Token&)>;

// Two distinct errors, so base::Is can tell which of the two threads an outcome came from.
const base::Error kBoom = base::NewError("playlist controller broke");
const base::Error kOther = base::NewError("coordinator broke");

// Waits for a condition another thread makes true; gives up after a generous bound so a broken
// component fails the test instead of hanging it.
bool eventually(const std::function<bool()>& cond, base::Duration within = 20s) {
  // Real time, not the fixture's fake clock, which moves only when a test advances it. The
  // condition is tried before the deadline, so one that already holds returns true without
  // sleeping.
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// --- the reporting rule, on fake thread bodies ----------------------------------------------------

// A thread body that ends at once with err.
RunFn endsWith(base::Error err) {
  return [err](const base::Token&) { return err; };
}
// A thread body that waits for its token and then returns what `then` makes of the token's error.
RunFn waitsThen(std::function<base::Error(base::Error)> then, std::atomic<bool>* sawCancel = nullptr) {
  // sawCancel may be null; otherwise the flag must outlive the run. It is written before the body
  // returns, so it is settled once runPlaylistThreads has come back.
  return [then = std::move(then), sawCancel](const base::Token& t) {
    t.Wait();
    if (sawCancel) *sawCancel = base::IsCancellation(t.Err());
    return then(t.Err());
  };
}
RunFn waitsForToken(std::atomic<bool>* sawCancel = nullptr) {
  return waitsThen([](base::Error e) { return e; }, sawCancel);
}

// Nobody cancels the token passed in here, and the coordinator body blocks until its own token
// ends. The call can therefore return only if the controller's end cancels the coordinator.
TEST(RunPlaylistThreads, ControllerErrorCancelsTheCoordinatorAndIsReturned) {
  std::atomic<bool> coordinatorCancelled{false};
  const base::Error err =
      runPlaylistThreads(base::Token(), endsWith(kBoom), waitsForToken(&coordinatorCancelled));
  EXPECT_TRUE(base::Is(err, kBoom)) << err.Text();
  EXPECT_TRUE(coordinatorCancelled);
}

// Each case pairs a body that ends by itself with one that waits to be cancelled, which fixes the
// order in which they end. For "the first error wins", the coordinator returns kOther at once, the
// controller is then cancelled and returns kBoom, and kOther must be reported.
TEST(RunPlaylistThreads, ReportingRule) {
  struct Case {
    const char* name;
    RunFn a, b;
    base::Error want;  // empty: no error
  };
  // Wrapped, so the cancellation must be recognised through the added text and not only as the
  // bare ErrCanceled. When it comes first, it must not take the place of the kOther that follows.
  const base::Error wrappedCancel = base::Wrap(base::ErrCanceled, "send session command");
  const Case cases[] = {
      {"controller ends with an error", endsWith(kBoom), waitsForToken(), kBoom},
      {"coordinator ends with an error", waitsForToken(), endsWith(kOther), kOther},
      {"controller ends without an error: the coordinator's cancellation is not reported",
       endsWith({}),
       waitsForToken(),
       {}},
      {"coordinator ends without an error", waitsForToken(), endsWith({}), {}},
      {"the first error wins over a later one", waitsThen([](base::Error) { return kBoom; }),
       endsWith(kOther), kOther},
      {"a cancellation first, then a real error", endsWith(wrappedCancel),
       waitsThen([](base::Error) { return kOther; }), kOther},
      {"a wrapped cancellation from the other's end is not reported",
       endsWith({}),
       waitsThen([](base::Error e) { return base::Wrap(e, "send playlist event"); }),
       {}},
      {"a thread's own cancellation alone is not reported", endsWith(wrappedCancel), waitsForToken(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Error err = runPlaylistThreads(base::Token(), c.a, c.b);
    // An empty base::Error converts to false, which is how the table marks the cases that must
    // report nothing.
    if (c.want) {
      EXPECT_TRUE(base::Is(err, c.want)) << err.Text();
    } else {
      EXPECT_FALSE(err) << err.Text();
    }
  }
}

// An end of the caller's own token is reported, unlike a cancellation that one thread's end causes
// in the other.
TEST(RunPlaylistThreads, TheTokensOwnEndIsReturned) {
  {
    auto [tok, cancel] = base::WithCancel(base::Token());
    // The cancel may land before or after the two bodies start waiting; the result has to be the
    // same either way. The init-capture gives the thread its own copy of the function.
    std::thread canceller([cancel = cancel] { cancel(); });
    const base::Error err = runPlaylistThreads(tok, waitsForToken(), waitsForToken());
    canceller.join();
    EXPECT_TRUE(base::Is(err, base::ErrCanceled)) << err.Text();
  }
  {
    // Even when a thread made up an error of its own on the way out.
    base::FakeClock clock;
    // The timeout runs on the fake clock, so advancing by exactly 1s ends the token without real
    // waiting. The token exists before the advancing thread starts, so the advance cannot come too
    // early.
    auto [tok, cancel] = base::WithTimeout(base::WithClock(base::Token(), clock), 1s);
    std::thread deadline([&] { clock.Advance(1s); });
    const base::Error err =
        runPlaylistThreads(tok, waitsThen([](base::Error) { return kBoom; }), waitsForToken());
    deadline.join();
    EXPECT_TRUE(base::Is(err, base::ErrDeadlineExceeded)) << err.Text();
    cancel();
  }
}

// --- assembly -------------------------------------------------------------------------------------

// Slot runners that report through a status store: a feed whose UUID is in `failing` fails at once,
// any other active feed plays, an inactive one is idle.
struct FakeFeeds {
  // The fixture puts this same store into playbackRecord.Status, which is how the playlist side
  // gets to see what the fake slots report.
  std::shared_ptr<playback::StatusStore> store = playback::NewStatusStore();
  // Read by the slot threads without a lock, so a test must fill it before start().
  std::set<std::string> failing;

  // The generation is read from the run's token, so t must be the token the slot was started with.
  // Activity is tested before failure: an inactive feed reports idle even if its UUID is in
  // failing.
  void report(const base::Token& t, playback::Unit unit, const playback::FeedConfig& feed) const {
    playback::Status s;
    s.Unit = unit;
    s.Generation = playback::generationFromContext(t);
    s.Feed = feed;
    s.Attempt = 1;
    if (!feed.Active) {
      s.State = playback::StateIdle;
    } else if (failing.count(feed.UUID)) {
      s.State = playback::StateFailed;
      s.FailedAttempts = 1;
      s.Err = base::Errorf("open flow {}: not found", feed.UUID);
    } else {
      s.State = playback::StatePlaying;
    }
    store->Observe(s);
  }
  // A failed feed does not end the run. The loop keeps taking configurations, so the same slot can
  // report the next entry's feed, and only the token's end makes it return.
  base::Error run(const base::Token& t, playback::Unit unit, playback::FeedConfig initial,
                  base::Chan<playback::FeedConfig> configs) const {
    report(t, unit, initial);
    for (;;) {
      std::optional<playback::FeedConfig> next;
      bool done = false;
      base::Select()
          .Recv(configs, [&](std::optional<playback::FeedConfig> c) { next = std::move(c); })
          .Done(t, [&] { done = true; })
          .Wait();
      // The end of the token is handled before any configuration, so nothing is reported for a run
      // that is over.
      if (done) return t.Err();
      if (next) report(t, unit, *next);
    }
  }
};

// The slot of one feed's unit, its runs played by the fake feeds.
template <class Runner, playback::Unit unit>
class FakeFeedSlot final : public Runner {
 public:
  explicit FakeFeedSlot(const FakeFeeds& f) : feeds(f) {}
  base::Error Run(const base::Token& t, playback::FeedConfig initial,
                  base::Chan<playback::FeedConfig> c) override {
    return feeds.run(t, unit, std::move(initial), c);
  }
  // Held by reference, so the feeds must outlive the slots. The fixture declares feeds before
  // playbackRecord, and members are destroyed in reverse order.
  const FakeFeeds& feeds;
};
using FakeVideoSlot = FakeFeedSlot<playback::VideoSlotRunner, playback::UnitVideo>;
using FakeAudioSlot = FakeFeedSlot<playback::AudioSlotRunner, playback::UnitAudio>;
// Takes no configurations and reports no status; it just stays alive until cancelled. The entries
// played in these tests do not ask for sync.
class IdleSyncSlot final : public playback::SyncSlotRunner {
 public:
  base::Error Run(const base::Token& t, playback::SyncPairConfig,
                  base::Chan<playback::SyncPairConfig>) override {
    t.Wait();
    return t.Err();
  }
};

// Entry timers fired by hand.
class FakeTimers {
 public:
  // Shared by the timer handed to the controller and the list in made_, so the test can still
  // reach it after the controller drops its timer. The channel has room for one value, so firing
  // does not wait for a receiver.
  struct Record {
    base::Duration duration{0};
    base::Chan<base::SteadyTime> ch{1};
    std::atomic<bool> done{false};  // stopped or fired
  };
  class timer final : public playback::playlistTimer {
   public:
    explicit timer(std::shared_ptr<Record> r) : r_(std::move(r)) {}
    const base::Chan<base::SteadyTime>& C() const override { return r_->ch; }
    // The exchange lets exactly one of Stop and FireLast win. Stop returns true only if the timer
    // had been neither stopped nor fired before.
    bool Stop() override { return !r_->done.exchange(true); }

   private:
    std::shared_ptr<Record> r_;
  };

  // The returned function keeps a pointer to this object, which must outlive its users. It is
  // called from the playlist's thread while the test reads made_, hence the lock.
  playback::playlistTimerFactory Factory() {
    return [this](base::Duration d) -> std::unique_ptr<playback::playlistTimer> {
      auto r = std::make_shared<Record>();
      r->duration = d;
      std::lock_guard lk(mu_);
      made_.push_back(r);
      madeOne_.notify_all();
      return std::make_unique<timer>(r);
    };
  }
  // True once n timers were made; false after a generous bound, so a controller that never arms
  // one fails the test instead of hanging it.
  bool WaitForCount(std::size_t n) const {
    std::unique_lock lk(mu_);
    // Waits for at least n but accepts only exactly n, so a timer too many fails as well as one
    // too few.
    return madeOne_.wait_for(lk, 20s, [&] { return made_.size() >= n; }) && made_.size() == n;
  }
  std::vector<base::Duration> Durations() const {
    std::lock_guard lk(mu_);
    std::vector<base::Duration> out;
    for (const auto& r : made_) out.push_back(r->duration);
    return out;
  }
  // Fires the newest timer at `at`, as a system timer delivers.
  void FireLast(base::SteadyTime at) {
    std::shared_ptr<Record> r;
    {
      std::lock_guard lk(mu_);
      r = made_.back();
    }
    ASSERT_FALSE(r->done.exchange(true)) << "the newest timer was already stopped or fired";
    r->ch.Send(at);
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable madeOne_;
  std::vector<std::shared_ptr<Record>> made_;
};

class PlayerPlaylistTest : public ::testing::Test {
 protected:
  PlayerPlaylistTest() {
    auto controller = playback::NewSessionController(std::make_shared<FakeVideoSlot>(feeds),
                                                     std::make_shared<FakeAudioSlot>(feeds),
                                                     std::make_shared<IdleSyncSlot>(), {});
    // EXPECT, because the ASSERT macros return from the enclosing function in a way a constructor
    // does not allow.
    EXPECT_TRUE(controller.has_value());
    playbackRecord.Controller = *controller;
    playbackRecord.Status = feeds.store;
    playbackRecord.Commands = base::Chan<playback::SessionCommand>(32);
    // Both clock and timers are fakes: the controller reads time from one and is woken by the
    // other. A test therefore advances the clock and fires the timer as two separate steps.
    options.Controller.now = [this] { return clock.Monotonic(); };
    options.Controller.newTimer = timers.Factory();
  }
  // A failed ASSERT leaves the test body with the threads still running, and destroying a joinable
  // std::thread terminates the program.
  ~PlayerPlaylistTest() override { stop(); }

  static playback::PlaylistEntry videoEntry(std::string name, std::string uuid, base::Duration d) {
    return {.Name = std::move(name), .Video = {"/dev/shm/mxl", std::move(uuid)}, .Duration = d};
  }

  playerPlaylist make(const playback::Playlist& playlist) {
    auto p = newPlayerPlaylist(playlist, retry, &playbackRecord, options);
    EXPECT_TRUE(p.has_value()) << p.error().Text();
    return *p;
  }

  // Runs the session controller and the playlist runner as the program does.
  void start(const playerPlaylist& p) {
    sessionThread = std::thread([this, token = root] {
      sessionResult = playbackRecord.Controller->Run(token, playbackRecord.Commands, {.Retry = retry});
    });
    playlistThread = std::thread([this, p, token = root] { playlistResult = p.Run(token); });
  }
  // May be called twice, by the test and again by the destructor; the second time no thread is
  // joinable. Joining is also what makes sessionResult and playlistResult readable without a lock.
  void stop() {
    cancelRoot();
    if (sessionThread.joinable()) sessionThread.join();
    if (playlistThread.joinable()) playlistThread.join();
  }

  FakeFeeds feeds;
  FakeTimers timers;
  base::FakeClock clock{base::WallTime{}, base::SteadyTime{} + 100h};
  playerPlayback playbackRecord;
  playerPlaylistOptions options;
  playback::RetryPolicy retry{1, 20ms, 40ms};
  base::Token root;
  // Does nothing until withRoot() replaces it, so the destructor can call stop() in tests that
  // start no threads.
  base::CancelFunc cancelRoot = [] {};
  std::thread sessionThread, playlistThread;
  base::Error sessionResult, playlistResult;

  void withRoot() {
    auto [t, c] = base::WithCancel(base::Token());
    root = t;
    cancelRoot = c;
  }
};

TEST_F(PlayerPlaylistTest, RequiresPlaybackItsControllerAndItsStatusStore) {
  const playback::Playlist playlist{.Entries = {videoEntry("a", "v", 1s)}};
  auto none = newPlayerPlaylist(playlist, retry, nullptr);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "player playback is required");

  // Lacks the store as well as the controller, yet the error names the controller, so this also
  // fixes the order of the two checks.
  playerPlayback empty;
  auto noController = newPlayerPlaylist(playlist, retry, &empty);
  ASSERT_FALSE(noController.has_value());
  EXPECT_EQ(noController.error().Text(), "player session controller is required");

  playerPlayback noStore = playbackRecord;
  noStore.Status = nullptr;
  auto noStatus = newPlayerPlaylist(playlist, retry, &noStore);
  ASSERT_FALSE(noStatus.has_value());
  EXPECT_EQ(noStatus.error().Text(), "player status store is required");
}

TEST_F(PlayerPlaylistTest, ControllerErrorsComeBackUnchanged) {
  const playback::Playlist badEntry{.Entries = {{.Video = {"/dev/shm/mxl", ""}}}};
  auto a = newPlayerPlaylist(badEntry, retry, &playbackRecord);
  ASSERT_FALSE(a.has_value());
  // The texts must be equal, so a prefix added on the way out would fail the test; the base::Is
  // check below would let one pass.
  EXPECT_EQ(a.error().Text(), badEntry.Validate().Text());
  EXPECT_TRUE(base::Is(a.error(), playback::ErrPlaylistFeedUUIDRequired)) << a.error().Text();

  // An empty playlist is valid, which leaves the negative first value of the retry policy as the
  // only thing to reject.
  auto b = newPlayerPlaylist({}, playback::RetryPolicy{-1, 1s, 2s}, &playbackRecord);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().Text(), playback::RetryPolicy({-1, 1s, 2s}).Validate().Text());

  playerPlayback noQueue = playbackRecord;
  noQueue.Commands = {};
  auto c = newPlayerPlaylist({}, retry, &noQueue);
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(base::Is(c.error(), playback::ErrNilSessionCommandChannel)) << c.error().Text();
}

TEST_F(PlayerPlaylistTest, QueuesAreSizedForTheirWriters) {
  const playerPlaylist p = make({});
  EXPECT_EQ(p.commands.Cap(), 32u);
  EXPECT_EQ(p.events.Cap(), 8u);
}

TEST_F(PlayerPlaylistTest, OperationsQueueTheirCommandsWithoutWaiting) {
  // Run is not called, so the commands stay queued and can be read back in order. Select(7) is
  // accepted although the list has one entry: the index is not checked when it is queued.
  playerPlaylist p = make({.Entries = {videoEntry("a", "v", 1s)}});
  EXPECT_TRUE(p.Select(7));
  EXPECT_TRUE(p.Next());
  EXPECT_TRUE(p.Previous());
  EXPECT_TRUE(p.Pause());
  EXPECT_TRUE(p.Resume());
  std::vector<PlaylistCommand> got;
  while (auto c = p.commands.TryRecv()) got.push_back(*c);
  EXPECT_THAT(got, ElementsAre(PlaylistCommand{playback::PlaylistCommandSelect, 7},
                               PlaylistCommand{playback::PlaylistCommandNext, 0},
                               PlaylistCommand{playback::PlaylistCommandPrevious, 0},
                               PlaylistCommand{playback::PlaylistCommandPauseTiming, 0},
                               PlaylistCommand{playback::PlaylistCommandResumeTiming, 0}));
}

TEST_F(PlayerPlaylistTest, AFullQueueDropsTheCommandWithALogLine) {
  playerPlaylist p = make({.Entries = {videoEntry("a", "v", 1s)}});
  // Fills the queue to its capacity of 32, using the index as a serial number for the check
  // further down.
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(p.Select(i));
  const std::function<bool()> ops[] = {[&] { return p.Select(32); }, [&] { return p.Next(); },
                                       [&] { return p.Previous(); }, [&] { return p.Pause(); },
                                       [&] { return p.Resume(); }};
  for (const auto& op : ops) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(op());
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("playlist command queue is full\n"));
  }
  // The first 32 are kept in order, nothing else got in.
  for (int i = 0; i < 32; ++i) {
    auto c = p.commands.TryRecv();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->Index, i);
  }
  EXPECT_FALSE(p.commands.TryRecv().has_value());
  // Copies steer the same queue.
  playerPlaylist copy = p;
  EXPECT_TRUE(copy.Next());
  // The queue was drained just before, so the one command in it must be the one sent through the
  // copy.
  EXPECT_EQ(p.commands.Len(), 1u);
}

TEST_F(PlayerPlaylistTest, ClosingTheCommandQueueEndsRunWithoutAnError) {
  const playerPlaylist p = make({.Entries = {videoEntry("a", "v", 1s)}});
  // Starts as an error, so the test passes only if Run replaces it with an empty one.
  base::Error result = base::NewError("not returned");
  std::thread t([&] { result = p.Run(base::Token()); });
  p.commands.Close();
  t.join();  // the coordinator was cancelled by the controller's end
  EXPECT_FALSE(result) << result.Text();
}

TEST_F(PlayerPlaylistTest, CancellingTheTokenEndsRunWithItsError) {
  withRoot();
  const playerPlaylist p = make({.Entries = {videoEntry("a", "v", 1s)}});
  start(p);
  // Holds the cancellation back until the playlist controller has a snapshot to show.
  ASSERT_TRUE(eventually([&] { return p.Controller->Snapshot().has_value(); }));
  stop();
  EXPECT_TRUE(base::Is(playlistResult, base::ErrCanceled)) << playlistResult.Text();
}

// The whole chain on fake slots: selections reach the session controller, the coordinator reports
// the entries playing (the timer is armed only then), a feed that fails under "next" is skipped, and
// the playlist loops.
TEST_F(PlayerPlaylistTest, TheSessionFollowsTheEntries) {
  withRoot();
  feeds.failing = {"missing"};
  const playback::Playlist playlist{
      .Entries = {videoEntry("one", "v-one", 5s),
                  videoEntry("gone", "missing", 5s),
                  {.Name = "three", .Audio = {"/dev/shm/mxl", "a-three"}, .Duration = 7s}},
      .Loop = true,
      .OnFailure = playback::PlaylistFailureNext};
  playerPlaylist p = make(playlist);
  start(p);

  // Each entry change raises the revision by one, including the move to an entry that fails. The
  // run goes through index 0 at revision 1, 1 at 2, 2 at 3, and back to 0 at 4.
  auto playlistAt = [&](std::int64_t index, std::uint64_t revision) {
    auto s = p.Controller->Snapshot();
    return s && s->State.HasSelection && s->State.CurrentIndex == index && s->Revision == revision;
  };
  // An empty UUID stands for a feed that must be inactive, so a feed left active from the previous
  // entry is caught too.
  auto sessionPlays = [&](const std::string& videoUUID, const std::string& audioUUID) {
    auto s = playbackRecord.Controller->Snapshot();
    return s && s->Desired.Video.UUID == videoUUID && s->Desired.Audio.UUID == audioUUID &&
           s->Desired.Video.Active == !videoUUID.empty() && s->Desired.Audio.Active == !audioUUID.empty();
  };

  ASSERT_TRUE(p.Select(0));
  // Serves as the point of synchronisation: once the timer exists, the selection has gone all the
  // way round, so the checks below need no polling.
  ASSERT_TRUE(timers.WaitForCount(1)) << "entry one was never reported playing";
  EXPECT_TRUE(playlistAt(0, 1));
  EXPECT_TRUE(sessionPlays("v-one", ""));

  // Entry one's time runs out; "gone" fails and is skipped; three plays.
  clock.Advance(5s);
  timers.FireLast(clock.Monotonic());
  // Two timers, not three, because "gone" never plays and so arms none.
  ASSERT_TRUE(timers.WaitForCount(2)) << "entry three was never reported playing";
  EXPECT_TRUE(playlistAt(2, 3));
  EXPECT_TRUE(sessionPlays("", "a-three"));
  // The failure stays in the snapshot after the skip and still names the entry it belongs to:
  // index 1 at revision 2, while the playlist is at index 2, revision 3.
  const auto afterSkip = p.Controller->Snapshot();
  ASSERT_TRUE(afterSkip && afterSkip->HasFailure);
  EXPECT_EQ(afterSkip->Failure.EntryIndex, 1);
  EXPECT_EQ(afterSkip->Failure.EntryName, "gone");
  EXPECT_EQ(afterSkip->Failure.Revision, 2u);
  EXPECT_EQ(afterSkip->Failure.Status.Unit, playback::UnitVideo);
  EXPECT_EQ(afterSkip->Failure.Status.Err.Text(), "open flow missing: not found");

  // The end of the list loops back to the first entry.
  clock.Advance(7s);
  timers.FireLast(clock.Monotonic());
  ASSERT_TRUE(timers.WaitForCount(3));
  EXPECT_TRUE(playlistAt(0, 4));
  EXPECT_TRUE(sessionPlays("v-one", ""));
  // One duration for each entry that played: one, three, and one again. The 5s of "gone" would
  // show up as an extra element.
  EXPECT_THAT(timers.Durations(), ElementsAre(5s, 7s, 5s));

  stop();
  EXPECT_TRUE(base::Is(playlistResult, base::ErrCanceled)) << playlistResult.Text();
}

}  // namespace
}  // namespace lumetta::app
