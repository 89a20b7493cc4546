/*
 * Drives the session controller, and the runtime steps beneath it, over fake slots whose starts,
 * configuration changes and ends land in one ordered log. Commands go to a controller running on
 * another thread, and the tests then compare the published snapshot (plan, desired session,
 * generation) with what the slots logged. A command has to be followed by a refused probe before
 * the snapshot is read, and a slot's own activity has to be awaited in the log, since slots run on
 * their own threads. Further tests call the start, reconcile and stop steps directly to force
 * failures at chosen points. The last test puts real slots and workers under the controller and
 * reads worker statuses instead of the log.
 */
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/select.hpp"
#include "fakes.hpp"
#include "playback/context_values.hpp"
#include "playback/feed_slots.hpp"
#include "playback/session_controller.hpp"
#include "playback/session_runtime.hpp"

namespace lumetta::playback {
namespace {

using namespace testing;
using namespace std::chrono_literals;

const RetryPolicy kRetry{0, 500ms, 5s};
// kV and kA share a domain, so sameDomain lets them play synchronized. kAOther differs from kA in
// the domain alone, which is enough to keep the pair apart.
const FeedConfig kV{"/dev/shm/a", "video-uuid", true};
const FeedConfig kA{"/dev/shm/a", "audio-uuid", true};
const FeedConfig kAOther{"/dev/shm/b", "audio-uuid", true};

bool sameDomain(const FeedConfig& v, const FeedConfig& a) {
  return v.Domain == a.Domain;
}

// Config stays empty for kinds that carry no feed. For SessionCommandSetSession the caller fills
// in Session afterwards, and ForSession is left unset unless a test sets it.
SessionCommand cmd(SessionCommandKind k, FeedConfig c = {}) {
  SessionCommand s;
  s.Kind = k;
  s.Config = std::move(c);
  return s;
}

// A shared, ordered log of slot activity across all fake slots: "video+1" (a run of generation 1
// started), "video<-uuid/active" (a configuration taken), "video-1" (the run ended).
class SlotLog {
 public:
  // Events are appended under the lock, so their order in the log is the order in which the slot
  // threads got here. Tests rely on that to show that one run ended before another started.
  void add(std::string e) {
    std::lock_guard lk(mu_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
  // Returns a copy, so a test can search and sort it while slots go on logging.
  std::vector<std::string> events() {
    std::lock_guard lk(mu_);
    return events_;
  }
  // Looks through the whole log, so an event logged before the call counts too. It cannot tell a
  // repeated event from its first occurrence; the generation number in starts and ends is what
  // keeps those distinct. Returns false once the limit has passed.
  bool await(const std::string& e, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit,
                        [&] { return std::find(events_.begin(), events_.end(), e) != events_.end(); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// The domain is left out: kA and kAOther both read "audio-uuid/on". A feed that was never
// configured reads "/off", with nothing before the slash.
std::string describe(const FeedConfig& c) {
  return c.UUID + "/" + (c.Active ? "on" : "off");
}
// The pair is joined with a plus sign, so a synchronized start reads "sync+1
// video-uuid/on+audio-uuid/on".
std::string describe(const SyncPairConfig& c) {
  return describe(c.Video) + "+" + describe(c.Audio);
}

// A slot that takes every configuration it is offered and runs until its token ends or its queue is
// closed; `endWith` makes the current run return on its own.
template <class Config>
class FakeSlotCore {
 public:
  // Only a reference to the log is kept, so the log must outlive every slot that writes to it.
  FakeSlotCore(std::string name, SlotLog& log) : name_(std::move(name)), log_(log) {}

  // The generation is read once from the token, so the start and the end of a run carry the same
  // number even if the session has moved on to later generations meanwhile. The initial
  // configuration is logged with the start; only those arriving through the queue get a "<-"
  // entry.
  base::Error run(const base::Token& token, const Config& initial, const base::Chan<Config>& configs) {
    const std::string gen = std::to_string(generationFromContext(token));
    log_.add(name_ + "+" + gen + " " + describe(initial));
    // Each round handles one event. Taking a configuration leaves result empty and goes round
    // again; a closed queue, endWith or the token's end sets it and finishes the run.
    for (;;) {
      std::optional<base::Error> result;
      // With accept off, a default-constructed channel stands in for the queue. It never becomes
      // ready, so whoever sends a configuration stays blocked. The flag is read once per round, so
      // a change to it does not affect a wait already in progress.
      base::Select()
          .Recv(accept ? configs : base::Chan<Config>(),
                [&](std::optional<Config> c) {
                  // A closed queue is an orderly end: the run returns an empty error rather than a
                  // cancellation.
                  if (!c) {
                    result = base::Error{};
                    return;
                  }
                  log_.add(name_ + "<-" + describe(*c));
                })
          .Recv(endWith, [&](std::optional<base::Error> e) { result = e.value_or(base::Error{}); })
          .Done(token, [&] { result = token.Err(); })
          .Wait();
      // The end is logged before returning, so once a run has been joined its "-" entry is sure to
      // be in the log and needs no await.
      if (result) {
        log_.add(name_ + "-" + gen);
        return *result;
      }
    }
  }

  // Room for one value lets a test post the error without waiting for the slot to be listening.
  // The channel belongs to the runner, not to one run, so a value not yet taken would end the next
  // run on the same slot.
  base::Chan<base::Error> endWith{1};
  // Atomic because the test thread sets it while a slot thread may be reading it.
  std::atomic<bool> accept{true};  // false: never takes a configuration

 private:
  std::string name_;
  SlotLog& log_;
};

struct FakeVideoSlotRunner final : VideoSlotRunner {
  // The name can be changed because tiles are played by video slot runners too, and their log
  // entries must be distinguishable from those of the session's own video.
  explicit FakeVideoSlotRunner(SlotLog& log, std::string name = "video") : core(std::move(name), log) {}
  base::Error Run(const base::Token& t, FeedConfig initial, base::Chan<FeedConfig> configs) override {
    return core.run(t, initial, configs);
  }
  FakeSlotCore<FeedConfig> core;
};
struct FakeAudioSlotRunner final : AudioSlotRunner {
  explicit FakeAudioSlotRunner(SlotLog& log) : core("audio", log) {}
  base::Error Run(const base::Token& t, FeedConfig initial, base::Chan<FeedConfig> configs) override {
    return core.run(t, initial, configs);
  }
  FakeSlotCore<FeedConfig> core;
};
struct FakeSyncSlotRunner final : SyncSlotRunner {
  explicit FakeSyncSlotRunner(SlotLog& log) : core("sync", log) {}
  base::Error Run(const base::Token& t, SyncPairConfig initial, base::Chan<SyncPairConfig> configs) override {
    return core.run(t, initial, configs);
  }
  FakeSlotCore<SyncPairConfig> core;
};

// Runs a controller over fake slots. The command queue is a rendezvous here, so that after a
// command, sending a refused probe returns only once the command has been applied and published.
struct ControllerHarness {
  // tileSlots: slots named "tile2", "tile3", ... for the session's further tiles.
  explicit ControllerHarness(SyncPredicate canSync = sameDomain, int tileSlots = 0)
      : video(std::make_shared<FakeVideoSlotRunner>(log)),
        audio(std::make_shared<FakeAudioSlotRunner>(log)),
        sync(std::make_shared<FakeSyncSlotRunner>(log)) {
    // The same runners are held twice: as fakes in tiles for the tests, and through the base type
    // for the controller.
    std::vector<std::shared_ptr<VideoSlotRunner>> tileRunners;
    for (int i = 0; i < tileSlots; ++i) {
      // Numbering starts at 2 because the session's own video counts as the first tile: index 0
      // becomes "tile2", and index 2 becomes "tile4".
      tiles.push_back(std::make_shared<FakeVideoSlotRunner>(log, "tile" + std::to_string(i + 2)));
      tileRunners.push_back(tiles.back());
    }
    controller = *NewSessionController(video, audio, sync, std::move(canSync), std::move(tileRunners));
    // The token exists before start is called, so a test can also call Run itself with it.
    std::tie(token, cancel) = base::WithCancel(base::Token());
  }
  // The cancel has to come first, or the wait would never end for a controller that is still
  // running. The future is not valid if start was never called or the test has already taken the
  // result with get.
  ~ControllerHarness() {
    cancel();
    if (result.valid()) result.wait();
  }
  void start(SessionConfig initial) {
    // The initial session is captured by value because Run goes on after start has returned. The
    // lambda holds this, so the harness must stay where it is.
    result =
        std::async(std::launch::async, [this, initial] { return controller->Run(token, commands, initial); });
    // The probe is taken only once the controller is reading commands, so the first snapshot is
    // already published when start returns. An initial session that cannot be planned must not be
    // started this way: Run would return without taking the probe, and the send would find no
    // receiver.
    settle();
  }
  // Returns once every command sent before has been handled.
  void settle() { commands.Send(cmd(static_cast<SessionCommandKind>(0))); }
  // Not for a command whose delivery gets stuck in a slot: the controller would never come back
  // for the probe. Such a test sends on commands directly.
  void send(SessionCommand c) {
    commands.Send(std::move(c));
    settle();
  }
  // A missing snapshot fails the test but still yields an empty one, so the caller's further
  // checks do not read an empty optional.
  SessionSnapshot snap() {
    auto s = controller->Snapshot();
    EXPECT_TRUE(s.has_value());
    return s.value_or(SessionSnapshot{});
  }

  // Declared before the fakes because they are built with a reference to it. For the same reason
  // it is destroyed after the harness has let go of them.
  SlotLog log;
  std::shared_ptr<FakeVideoSlotRunner> video;
  std::shared_ptr<FakeAudioSlotRunner> audio;
  std::shared_ptr<FakeSyncSlotRunner> sync;
  std::vector<std::shared_ptr<FakeVideoSlotRunner>> tiles;
  std::shared_ptr<SessionController> controller;
  // With no buffer, a send returns only when the controller has taken the command, which is what
  // makes settle work.
  base::Chan<SessionCommand> commands{0};
  base::Token token;
  base::CancelFunc cancel;
  std::future<base::Error> result;
};

using Events = std::vector<std::string>;

// The three slot runners are checked in turn and each has its own error text. The predicate may be
// null, and a controller that has not run yet has no snapshot.
TEST(SessionControllerTest, ConstructorRequiresTheSlotRunners) {
  SlotLog log;
  auto v = std::make_shared<FakeVideoSlotRunner>(log);
  auto a = std::make_shared<FakeAudioSlotRunner>(log);
  auto s = std::make_shared<FakeSyncSlotRunner>(log);
  EXPECT_EQ(NewSessionController(nullptr, a, s, nullptr).error().Text(), "video slot runner is required");
  EXPECT_EQ(NewSessionController(v, nullptr, s, nullptr).error().Text(), "audio slot runner is required");
  EXPECT_EQ(NewSessionController(v, a, nullptr, nullptr).error().Text(), "sync slot runner is required");
  auto c = NewSessionController(v, a, s, nullptr);
  ASSERT_TRUE(c.has_value());
  EXPECT_FALSE((*c)->Snapshot().has_value());
}

// A session of a grid: the video and two further tiles, audio from another domain.
SessionConfig gridSession(bool sync = false) {
  // The synchronized form needs kA, since sameDomain would refuse kAOther. The tile t3 lies in a
  // third domain in both forms, so a tile's domain has no say in whether the pair can be
  // synchronized.
  SessionConfig s{kV, sync ? kA : kAOther, sync, kRetry};
  s.Tiles = {FeedConfig{"/dev/shm/a", "t2", true}, FeedConfig{"/dev/shm/c", "t3", true}};
  return s;
}

// The tile events of a log, sorted: tile slots start and end in either order.
Events tileEvents(const Events& e) {
  Events out;
  std::copy_if(e.begin(), e.end(), std::back_inserter(out),
               [](const std::string& x) { return x.starts_with("tile"); });
  // In byte order the plus sign comes before the minus, and the minus before the less-than sign.
  // One tile's entries therefore sort as start, end, change: "tile3+1 t3/on", "tile3-1",
  // "tile3<-t3b/on". The expected lists follow this order, which is not the order in time.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SessionControllerTest, TilesPlayBesideEitherTopologyEachOnItsOwnSlot) {
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync);
    ControllerHarness h(sameDomain, 3);
    h.start(gridSession(sync));
    EXPECT_EQ(h.snap().Plan.Topology, sync ? TopologySynchronized : TopologyIndependent);
    ASSERT_TRUE(h.log.await("tile2+1 t2/on"));
    ASSERT_TRUE(h.log.await("tile3+1 t3/on"));
    // A third slot is there, but the session has no fourth tile for it.
    h.send(cmd(SessionCommandStopVideo));
    // By now the session has been started and then changed once, which in the synchronized round
    // swaps the topology as well. Neither step may start the spare slot.
    Events e = h.log.events();
    EXPECT_EQ(std::count_if(e.begin(), e.end(), [](const std::string& x) { return x.starts_with("tile4"); }),
              0);
  }
}

TEST(SessionControllerTest, AChangedTileReachesOnlyItsSlotAndAnAddedTileStartsBesideTheOthers) {
  ControllerHarness h(sameDomain, 3);
  h.start(gridSession());
  // Waits for the slot to be running with t3, so that t3b has to arrive as a change to that run.
  ASSERT_TRUE(h.log.await("tile3+1 t3/on"));
  SessionCommand change = cmd(SessionCommandSetSession);
  change.Session = gridSession();
  change.Session.Tiles[1] = FeedConfig{"/dev/shm/c", "t3b", true};
  h.send(change);
  ASSERT_TRUE(h.log.await("tile3<-t3b/on"));
  EXPECT_EQ(h.snap().Generation, 1u);
  Events e = h.log.events();
  // Any other slot being sent its unchanged configuration would raise this count above one.
  EXPECT_EQ(std::count_if(e.begin(), e.end(),
                          [](const std::string& x) { return x.find("<-") != std::string::npos; }),
            1)
      << "nothing else was sent";

  // Another tile count is a new generation: the session's own feeds start again in it, and so does
  // the added tile; the tiles kept play on.
  SessionCommand more = change;
  // The copy already holds t3b, so the only difference from the running session is the added tile.
  more.Session.Tiles.push_back(FeedConfig{"/dev/shm/a", "t4", true});
  h.send(more);
  EXPECT_EQ(h.snap().Generation, 2u);
  ASSERT_TRUE(h.log.await("tile4+2 t4/on"));
  ASSERT_TRUE(h.log.await("video+2 video-uuid/on"));
  ASSERT_TRUE(h.log.await("audio+2 audio-uuid/on"));
  // The kept tiles still show a single start in generation 1, while the added one starts in
  // generation 2.
  EXPECT_EQ(tileEvents(h.log.events()),
            (Events{"tile2+1 t2/on", "tile3+1 t3/on", "tile3<-t3b/on", "tile4+2 t4/on"}));
}

TEST(SessionControllerTest, SyncAndUnsyncInAGridSwapOnlyTheSessionsOwnFeedsAndLeaveTheTilesPlaying) {
  ControllerHarness h(sameDomain, 2);
  // Generation 1 is the synchronized pair. The steps below move through independent (2),
  // synchronized (3), independent (4) and synchronized (5).
  h.start(gridSession(true));
  ASSERT_TRUE(h.log.await("sync+1 video-uuid/on+audio-uuid/on"));
  ASSERT_TRUE(h.log.await("tile2+1 t2/on"));
  ASSERT_TRUE(h.log.await("tile3+1 t3/on"));

  h.send(cmd(SessionCommandUnsync));
  EXPECT_EQ(h.snap().Plan.Topology, TopologyIndependent);
  EXPECT_EQ(h.snap().Generation, 2u);
  ASSERT_TRUE(h.log.await("video+2 video-uuid/on"));
  ASSERT_TRUE(h.log.await("audio+2 audio-uuid/on"));

  h.send(cmd(SessionCommandSync));
  EXPECT_EQ(h.snap().Plan.Topology, TopologySynchronized);
  EXPECT_EQ(h.snap().Generation, 3u);
  ASSERT_TRUE(h.log.await("sync+3 video-uuid/on+audio-uuid/on"));

  // A change of topology that also changes a tile: the tile's slot takes it as it plays.
  SessionCommand change = cmd(SessionCommandSetSession);
  // The audio in this form comes from kAOther, so the pair could not be synchronized even if it
  // were asked to be.
  change.Session = gridSession(false);
  change.Session.Tiles[1] = FeedConfig{"/dev/shm/c", "t3b", true};
  h.send(change);
  EXPECT_EQ(h.snap().Plan.Topology, TopologyIndependent);
  ASSERT_TRUE(h.log.await("video+4 video-uuid/on"));
  ASSERT_TRUE(h.log.await("tile3<-t3b/on"));

  Events e = h.log.events();
  // Each old part had ended before its successor started.
  auto at = [&](const std::string& x) { return std::find(e.begin(), e.end(), x) - e.begin(); };
  EXPECT_LT(at("sync-1"), at("video+2 video-uuid/on"));
  EXPECT_LT(at("video-2"), at("sync+3 video-uuid/on+audio-uuid/on"));
  EXPECT_LT(at("audio-2"), at("sync+3 video-uuid/on+audio-uuid/on"));
  EXPECT_LT(at("sync-3"), at("video+4 video-uuid/on"));
  EXPECT_LT(at("sync-3"), at("audio+4 audio-uuid/on"));
  // The tiles never stopped: they still run in the generation they started in.
  EXPECT_EQ(tileEvents(e), (Events{"tile2+1 t2/on", "tile3+1 t3/on", "tile3<-t3b/on"})) << "tiles restarted";

  // A tile removed along with a change of topology: only that tile's slot stops.
  SessionCommand fewer = cmd(SessionCommandSetSession);
  // This session names t3 again instead of t3b, but the last tile is dropped before sending, so
  // only t2 remains and it is unchanged.
  fewer.Session = gridSession(true);
  fewer.Session.Tiles.pop_back();
  h.send(fewer);
  EXPECT_EQ(h.snap().Generation, 5u);
  ASSERT_TRUE(h.log.await("sync+5 video-uuid/on+audio-uuid/on"));
  // The removed tile logs "tile3-1" although the session is now in generation 5, because its run
  // began in generation 1 and was carried through each swap.
  EXPECT_EQ(tileEvents(h.log.events()),
            (Events{"tile2+1 t2/on", "tile3+1 t3/on", "tile3-1", "tile3<-t3b/on"}));
}

TEST(SessionControllerTest, StopAllAndResumeAllTakeTheTilesAlong) {
  ControllerHarness h(sameDomain, 2);
  h.start(gridSession());
  // Unlike a swap between the two playing topologies, going idle ends the tile slots as well, so
  // the resume has to start them afresh.
  h.send(cmd(SessionCommandStopAll));
  SessionSnapshot stopped = h.snap();
  EXPECT_EQ(stopped.Plan.Topology, TopologyIdle);
  ASSERT_TRUE(h.log.await("tile3-1"));
  // The feeds stay in the desired session and only lose their active flag, which is how a resume
  // still knows what to play.
  for (const FeedConfig& t : stopped.Desired.Tiles) EXPECT_FALSE(t.Active) << t.UUID;
  h.send(cmd(SessionCommandResumeAll));
  // Idle was generation 2; playing again is the third runtime.
  ASSERT_TRUE(h.log.await("tile2+3 t2/on"));
  ASSERT_TRUE(h.log.await("tile3+3 t3/on"));
}

TEST(SessionControllerTest, ATileAloneMakesTheSessionPlay) {
  ControllerHarness h(sameDomain, 1);
  // The session's own video and audio are left empty, so the active tile is the one thing that can
  // keep the plan from being idle.
  SessionConfig only;
  only.Retry = kRetry;
  only.Tiles = {FeedConfig{"/dev/shm/a", "t2", true}};
  h.start(only);
  EXPECT_EQ(h.snap().Plan.Topology, TopologyIndependent);
  ASSERT_TRUE(h.log.await("tile2+1 t2/on"));
}

TEST(SessionControllerTest, InitialPlanFailurePublishesNothing) {
  ControllerHarness h;
  // Run is called on the test's own thread because it must return before reading any command. The
  // feed has the UUID "v" but an empty domain, which validation refuses.
  base::Error err =
      h.controller->Run(h.token, h.commands, SessionConfig{FeedConfig{"", "v", true}, {}, false, kRetry});
  EXPECT_EQ(
      err.Text(),
      "build initial session plan: validate desired session: video: feed domain is required when its UUID is "
      "configured");
  EXPECT_FALSE(h.controller->Snapshot().has_value());
  EXPECT_TRUE(h.log.events().empty());
}

TEST(SessionControllerTest, DifferentDomainsWithSyncRequestedPlayIndependently) {
  ControllerHarness h;
  h.start(SessionConfig{kV, kAOther, true, kRetry});
  SessionSnapshot s = h.snap();
  EXPECT_EQ(s.Generation, 1u);
  EXPECT_EQ(s.Plan.Topology, TopologyIndependent);
  // The request stays on in the desired session although the plan cannot honour it: what is asked
  // for and what is played are kept apart.
  EXPECT_TRUE(s.Desired.SyncRequested);
  ASSERT_TRUE(h.log.await("video+1 video-uuid/on"));
  ASSERT_TRUE(h.log.await("audio+1 audio-uuid/on"));
}

TEST(SessionControllerTest, StopVideoWhileSynchronizedRebuildsTheRuntime) {
  ControllerHarness h;
  h.start(SessionConfig{kV, kA, true, kRetry});
  SessionSnapshot s = h.snap();
  EXPECT_EQ(s.Plan.Topology, TopologySynchronized);
  // Under the synchronized topology the separate feeds are planned as stopped and the real
  // configurations sit in Plan.Sync, so no feed is planned to play twice.
  EXPECT_EQ(s.Plan.Video, stoppedFeed(kV));
  EXPECT_EQ(s.Plan.Audio, stoppedFeed(kA));
  EXPECT_EQ(s.Plan.Sync, (SyncPairConfig{kV, kA}));
  ASSERT_TRUE(h.log.await("sync+1 video-uuid/on+audio-uuid/on"));

  h.send(cmd(SessionCommandStopVideo));
  s = h.snap();
  // Stopping one half of the pair also withdraws the sync request; StopAll, tested below, leaves
  // it in place.
  EXPECT_FALSE(s.Desired.SyncRequested);
  EXPECT_EQ(s.Plan.Topology, TopologyIndependent);
  EXPECT_EQ(s.Plan.Video, stoppedFeed(kV));
  EXPECT_EQ(s.Plan.Audio, kA);
  EXPECT_EQ(s.Generation, 2u);
  // A stopped feed still has its slot started, with an inactive configuration. A later resume can
  // then reach it as a change within the same generation.
  ASSERT_TRUE(h.log.await("video+2 video-uuid/off"));
  ASSERT_TRUE(h.log.await("audio+2 audio-uuid/on"));
  // The old runtime ended before the new one started.
  Events e = h.log.events();
  // Two entries for the old runtime and two starts for the new one. The new slots start in either
  // order, so only the first two positions are checked.
  ASSERT_GE(e.size(), 4u);
  EXPECT_EQ(e[0], "sync+1 video-uuid/on+audio-uuid/on");
  EXPECT_EQ(e[1], "sync-1");
}

TEST(SessionControllerTest, StopAllThenResumeAllKeepsTheSyncRequest) {
  ControllerHarness h;
  h.start(SessionConfig{kV, kA, true, kRetry});
  h.send(cmd(SessionCommandStopAll));
  SessionSnapshot s = h.snap();
  EXPECT_EQ(s.Plan.Topology, TopologyIdle);
  // Idle is a generation of its own even though it runs nothing, which is why the resumed pair is
  // numbered 3.
  EXPECT_EQ(s.Generation, 2u);
  EXPECT_TRUE(s.Desired.SyncRequested);
  h.send(cmd(SessionCommandResumeAll));
  s = h.snap();
  EXPECT_EQ(s.Plan.Topology, TopologySynchronized);
  EXPECT_EQ(s.Generation, 3u);
  ASSERT_TRUE(h.log.await("sync+3 video-uuid/on+audio-uuid/on"));
  // The idle runtime ran no slot at all.
  EXPECT_EQ(h.log.events(),
            (Events{"sync+1 video-uuid/on+audio-uuid/on", "sync-1", "sync+3 video-uuid/on+audio-uuid/on"}));
}

TEST(SessionControllerTest, ChangingOnlyTheAudioFeedKeepsTheGenerationAndTheVideoSlot) {
  ControllerHarness h;
  h.start(SessionConfig{kV, kAOther, false, kRetry});
  ASSERT_TRUE(h.log.await("video+1 video-uuid/on"));
  ASSERT_TRUE(h.log.await("audio+1 audio-uuid/on"));
  // The domain stays the same and the feed stays active, so the topology does not change and the
  // new feed travels through the audio slot's queue.
  h.send(cmd(SessionCommandSetAudio, FeedConfig{"/dev/shm/b", "new-audio", true}));
  SessionSnapshot s = h.snap();
  EXPECT_EQ(s.Generation, 1u);
  EXPECT_EQ(s.Plan.Audio.UUID, "new-audio");
  ASSERT_TRUE(h.log.await("audio<-new-audio/on"));
  // A later video change marks the end: anything sent to the video slot before would be logged first.
  h.send(cmd(SessionCommandSetVideo, FeedConfig{"/dev/shm/a", "v2", true}));
  ASSERT_TRUE(h.log.await("video<-v2/on"));
  Events e = h.log.events();
  ASSERT_EQ(e.size(), 4u);
  // Only the starts need sorting. The audio change was awaited before the video change was sent,
  // so the last two entries have a fixed order.
  std::sort(e.begin(), e.begin() + 2);  // the two slots start in either order
  EXPECT_EQ(
      e, (Events{"audio+1 audio-uuid/on", "video+1 video-uuid/on", "audio<-new-audio/on", "video<-v2/on"}));
}

TEST(SessionControllerTest, ChangesWithinOneTopologyReachBothSlots) {
  ControllerHarness h;
  h.start(SessionConfig{kV, kAOther, false, kRetry});
  SessionCommand both = cmd(SessionCommandSetSession);
  // The session's retry is left empty because SetSession does not take it over.
  both.Session =
      SessionConfig{FeedConfig{"/dev/shm/a", "v2", true}, FeedConfig{"/dev/shm/b", "a2", true}, false, {}};
  h.send(both);
  ASSERT_TRUE(h.log.await("video<-v2/on"));
  ASSERT_TRUE(h.log.await("audio<-a2/on"));
  EXPECT_EQ(h.snap().Generation, 1u);
}

TEST(SessionControllerTest, VideoIsSentBeforeAudio) {
  ControllerHarness h;
  // Set before start, so that the slot's first wait already leaves its queue out.
  h.video->core.accept = false;  // the controller stays stuck delivering to the video slot
  h.start(SessionConfig{kV, kAOther, false, kRetry});
  SessionCommand both = cmd(SessionCommandSetSession);
  both.Session =
      SessionConfig{FeedConfig{"/dev/shm/a", "v2", true}, FeedConfig{"/dev/shm/b", "a2", true}, false, {}};
  // Sent without a probe, which the stuck controller would never take. The send returns once the
  // controller has the command, and the cancel then frees it from the delivery.
  h.commands.Send(both);
  h.cancel();
  EXPECT_TRUE(h.result.get().SameAs(base::ErrCanceled));
  // Run has returned, so every slot has ended: the audio slot never got the change.
  Events e = h.log.events();
  // The audio slot does accept configurations, so had it been served first, the change would be in
  // the log.
  EXPECT_EQ(std::count(e.begin(), e.end(), "audio<-a2/on"), 0);
  EXPECT_EQ(std::count(e.begin(), e.end(), "audio-1"), 1);
  // Nothing was applied: the snapshot still shows the previous session.
  EXPECT_EQ(h.controller->Snapshot()->Plan.Video, kV);
}

TEST(SessionControllerTest, SynchronizedPairChangesGoToTheSyncSlot) {
  ControllerHarness h;
  h.start(SessionConfig{kV, kA, true, kRetry});
  h.send(cmd(SessionCommandSetAudio, FeedConfig{"/dev/shm/a", "a2", true}));
  EXPECT_EQ(h.snap().Generation, 1u);
  // The slot receives the pair as a whole, including the video half that did not change.
  ASSERT_TRUE(h.log.await("sync<-video-uuid/on+a2/on"));
  EXPECT_EQ(h.log.events(), (Events{"sync+1 video-uuid/on+audio-uuid/on", "sync<-video-uuid/on+a2/on"}));
}

TEST(SessionControllerTest, SetSessionDoesNotChangeTheDesiredRetry) {
  ControllerHarness h;
  h.start(SessionConfig{kV, {}, false, kRetry});
  SessionCommand c = cmd(SessionCommandSetSession);
  // The retry differs from kRetry in each of its fields, so taking over any of them would show in
  // the desired session.
  c.Session = SessionConfig{kV, kA, false, RetryPolicy{9, 1s, 9s}};
  h.send(c);
  SessionSnapshot s = h.snap();
  EXPECT_EQ(s.Desired.Retry, kRetry);
  EXPECT_EQ(s.Desired.Audio, kA);
}

TEST(SessionControllerTest, ACommandWorkedOutForAnEarlierSessionIsDroppedOnceAnotherIsSet) {
  ControllerHarness h;
  h.start(SessionConfig{kV, {}, false, kRetry});
  EXPECT_EQ(h.snap().SessionsSet, 0u);
  // Marks a command with the value of SessionsSet its sender had last seen. The controller drops
  // it when the count has moved on since.
  auto forSession = [](SessionCommand c, std::uint64_t session) {
    c.ForSession = session;
    return c;
  };
  h.send(forSession(cmd(SessionCommandSetAudio, kA), 0));
  // The mark 0 matches a count of 0, so the command applies. Setting one feed does not raise the
  // count: the SetSession that follows brings it to 1, not 2.
  EXPECT_EQ(h.snap().Desired.Audio, kA);

  SessionCommand next = cmd(SessionCommandSetSession);
  next.Session = SessionConfig{kV, kAOther, false, {}};
  h.send(next);
  EXPECT_EQ(h.snap().SessionsSet, 1u);
  // Sent before the new session was seen: neither undoes it.
  h.send(forSession(cmd(SessionCommandSetAudio, kA), 0));
  h.send(forSession(cmd(SessionCommandStopAudio), 0));
  EXPECT_EQ(h.snap().Desired.Audio, kAOther);

  h.send(forSession(cmd(SessionCommandStopAudio), 1));
  EXPECT_FALSE(h.snap().Desired.Audio.Active);
  h.send(cmd(SessionCommandResumeAudio));  // carries no session: always applied
  EXPECT_TRUE(h.snap().Desired.Audio.Active);
  // Setting the same session again is another session too.
  h.send(next);
  // The repeated session raised the count to 2 although its content was the same, so a command
  // marked 1 is now out of date and the audio stays active.
  h.send(forSession(cmd(SessionCommandStopAudio), 1));
  EXPECT_EQ(h.snap().SessionsSet, 2u);
  EXPECT_TRUE(h.snap().Desired.Audio.Active);
}

TEST(SessionControllerTest, RefusedCommandsLeaveEverythingUntouched) {
  ControllerHarness h;
  h.start(SessionConfig{{}, kA, false, kRetry});
  const SessionSnapshot before = h.snap();
  // There is no video feed to resume in this session. The next two are refused for an unknown kind
  // and for a feed with a UUID but no domain.
  h.send(cmd(SessionCommandResumeVideo));
  h.send(cmd(static_cast<SessionCommandKind>(0)));
  // The same mistake ends Run when it is in the initial session; in a command it leaves the
  // controller running on the session it had.
  h.send(cmd(SessionCommandSetVideo, FeedConfig{"", "v", true}));
  const SessionSnapshot after = h.snap();
  EXPECT_EQ(after.Desired, before.Desired);
  EXPECT_EQ(after.Plan, before.Plan);
  EXPECT_EQ(after.Generation, before.Generation);
  // Markers on both slots: whatever reached them before would be logged first.
  h.send(cmd(SessionCommandSetVideo, FeedConfig{"/dev/shm/a", "v2", false}));
  h.send(cmd(SessionCommandSetAudio, FeedConfig{"/dev/shm/a", "a2", true}));
  ASSERT_TRUE(h.log.await("video<-v2/off"));
  ASSERT_TRUE(h.log.await("audio<-a2/on"));
  Events e = h.log.events();
  std::sort(e.begin(), e.end());
  // "video+1 /off" is the slot started for the feed that was not configured. The one change each
  // slot logged is its marker, so nothing from the refused commands got through.
  EXPECT_EQ(e, (Events{"audio+1 audio-uuid/on", "audio<-a2/on", "video+1 /off", "video<-v2/off"}));
}

TEST(SessionControllerTest, UnchangedConfigurationsAreNotSent) {
  ControllerHarness h;
  h.start(SessionConfig{kV, kAOther, false, kRetry});
  SessionCommand same = cmd(SessionCommandSetSession);
  // Equal to the running session apart from the retry, which is ignored. The two commands after it
  // resume a feed that is already active and drop a sync that was never requested.
  same.Session = SessionConfig{kV, kAOther, false, {}};
  h.send(same);
  h.send(cmd(SessionCommandResumeVideo));
  h.send(cmd(SessionCommandUnsync));
  EXPECT_EQ(h.snap().Generation, 1u);
  // Real changes to both slots serve as markers: anything sent needlessly before them would also
  // appear in the log.
  h.send(cmd(SessionCommandSetVideo, FeedConfig{"/dev/shm/a", "v2", true}));
  h.send(cmd(SessionCommandSetAudio, FeedConfig{"/dev/shm/b", "a2", true}));
  ASSERT_TRUE(h.log.await("video<-v2/on"));
  ASSERT_TRUE(h.log.await("audio<-a2/on"));
  Events e = h.log.events();
  std::sort(e.begin(), e.end());
  EXPECT_EQ(e, (Events{"audio+1 audio-uuid/on", "audio<-a2/on", "video+1 video-uuid/on", "video<-v2/on"}));
}

TEST(SessionControllerTest, ClosingTheCommandQueueStopsTheRuntimeAndReturnsNone) {
  ControllerHarness h;
  h.start(SessionConfig{kV, kAOther, false, kRetry});
  h.commands.Close();
  // An empty error reads as false, so this is the orderly return. Taking the result also leaves
  // the future invalid, which the harness checks before waiting on it.
  EXPECT_FALSE(h.result.get());
  Events e = h.log.events();
  EXPECT_NE(std::find(e.begin(), e.end(), "video-1"), e.end());
  EXPECT_NE(std::find(e.begin(), e.end(), "audio-1"), e.end());
  EXPECT_TRUE(h.controller->Snapshot().has_value());  // the last snapshot stays
}

TEST(SessionControllerTest, TokenEndStopsTheRuntimeAndReturnsItsError) {
  ControllerHarness h;
  h.start(SessionConfig{kV, kA, true, kRetry});
  h.cancel();
  EXPECT_TRUE(h.result.get().SameAs(base::ErrCanceled));
  // Run returns only after its slots have ended, so the end is expected here without an await.
  EXPECT_EQ(h.log.events(), (Events{"sync+1 video-uuid/on+audio-uuid/on", "sync-1"}));
  EXPECT_EQ(h.controller->Snapshot()->Plan.Topology, TopologySynchronized);
}

TEST(SessionControllerTest, SlotsEndingBecauseTheTokenEndedAreNotAFailure) {
  // The token ends while the controller is busy with a command, so that when it next waits both
  // the token's end and the runtime's end are ready. Either may be picked; the cancellation must
  // be reported every time.
  for (int i = 0; i < 40; ++i) {
    SlotLog log;
    auto [tok, cancel] = base::WithCancel(base::Token());
    // The predicate is called once to plan the initial session and once for the queued command, so
    // the second call falls while the controller is handling that command. Run is called on the
    // test's thread, so the counter needs no lock.
    int calls = 0;
    auto canSync = [&, cancel = cancel](const FeedConfig& v, const FeedConfig& a) {
      if (++calls == 2) {  // planning the queued command
        cancel();
        // Holding the controller inside the predicate until the slot has logged its end gives the
        // runtime's end time to become ready alongside the token's.
        EXPECT_TRUE(log.await("sync-1"));
      }
      return sameDomain(v, a);
    };
    auto controller = *NewSessionController(std::make_shared<FakeVideoSlotRunner>(log),
                                            std::make_shared<FakeAudioSlotRunner>(log),
                                            std::make_shared<FakeSyncSlotRunner>(log), canSync);
    // Room for one command lets it be queued before Run exists to take it.
    base::Chan<SessionCommand> commands(1);
    commands.Send(cmd(SessionCommandSync));  // changes nothing
    base::Error err = controller->Run(tok, commands, SessionConfig{kV, kA, true, kRetry});
    // Must be the cancellation itself. If the runtime's end is picked first, it must not come out
    // as ErrSessionRuntimeStopped.
    ASSERT_TRUE(err.SameAs(base::ErrCanceled)) << "round " << i << ": " << err.Text();
  }
}

TEST(SessionControllerTest, IdleSessionWaitsForCommands) {
  ControllerHarness h;
  h.start(SessionConfig{{}, {}, false, kRetry});
  EXPECT_EQ(h.snap().Plan.Topology, TopologyIdle);
  h.send(cmd(SessionCommandSetVideo, kV));
  // The idle session was itself generation 1, so the first feed to play starts in generation 2.
  EXPECT_EQ(h.snap().Generation, 2u);
  ASSERT_TRUE(h.log.await("video+2 video-uuid/on"));
  h.cancel();
  EXPECT_TRUE(h.result.get().SameAs(base::ErrCanceled));
}

TEST(SessionControllerTest, SlotsEndingOnTheirOwnEndRunWithTheSentinel) {
  ControllerHarness h;
  h.start(SessionConfig{kV, kAOther, false, kRetry});
  base::Error broke = base::NewError("slot broke");
  h.video->core.endWith.Send(broke);
  base::Error err = h.result.get();
  EXPECT_TRUE(base::Is(err, ErrSessionRuntimeStopped));
  // The supervisor cancelled the audio slot too; both results are joined.
  EXPECT_EQ(err.Text(), "session slot runtime stopped unexpectedly: slot broke\ncontext canceled");
}

TEST(SessionControllerTest, SyncSlotEndingWithoutErrorGivesTheBareSentinel) {
  ControllerHarness h;
  h.start(SessionConfig{kV, kA, true, kRetry});
  // With no cause to add, the sentinel is returned unwrapped, so SameAs holds and its text has no
  // trailing colon.
  h.sync->core.endWith.Send(base::Error{});
  base::Error err = h.result.get();
  EXPECT_TRUE(err.SameAs(ErrSessionRuntimeStopped));
  EXPECT_EQ(err.Text(), "session slot runtime stopped unexpectedly");
}

// ---- the runtime steps on their own ----

// A sync slot that never takes a configuration and ends when told.
struct StuckSyncSlot final : SyncSlotRunner {
  // The queue is ignored on purpose: a sender can get away only through the runtime's end or its
  // own token.
  base::Error Run(const base::Token& t, SyncPairConfig, base::Chan<SyncPairConfig>) override {
    base::Error out;
    base::Select()
        .Recv(end, [&](std::optional<base::Error> e) { out = e.value_or(base::Error{}); })
        .Done(t, [&] { out = t.Err(); })
        .Wait();
    return out;
  }
  // Room for one value, so the end can be ordered before the slot has begun to listen.
  base::Chan<base::Error> end{1};
};

TEST(SessionRuntimeTest, SendFailsWhenTheRuntimeEndsMeanwhile) {
  auto stuck = std::make_shared<StuckSyncSlot>();
  SlotLog log;
  sessionSlots slots{std::make_shared<FakeVideoSlotRunner>(log), std::make_shared<FakeAudioSlotRunner>(log),
                     stuck};
  SessionPlan oldPlan{TopologySynchronized, stoppedFeed(kV), stoppedFeed(kA), {kV, kA}};
  SessionPlan newPlan = oldPlan;
  // Topology and generation stay the same and only the audio half differs, so the reconcile has to
  // deliver a change rather than rebuild.
  newPlan.Sync.Audio.UUID = "a2";
  auto rt = startSessionRuntime(base::Token(), 1, oldPlan, slots);
  base::Error gone = base::NewError("group vanished");
  // Runs on another thread because the delivery blocks. The lambda moves rt out of this scope, so
  // the test must use the runtime that comes back and not touch rt again.
  auto reconciled = std::async(std::launch::async, [&] {
    return reconcileSessionRuntime(base::Token(), std::move(rt), 1, oldPlan, newPlan, slots);
  });
  // The slot may end before the delivery begins or while it is blocked; both must lead to the same
  // error.
  stuck->end.Send(gone);
  auto [kept, err] = reconciled.get();
  // The runtime is handed back even when the reconcile fails, because its tasks still have to be
  // stopped and joined by the caller.
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(err.Text(), "session slot runtime stopped unexpectedly: group vanished");
  EXPECT_TRUE(base::Is(err, ErrSessionRuntimeStopped));
  stopSessionRuntime(*kept);
}

TEST(SessionRuntimeTest, SendFailsWithTheTokensErrorWhenItEnds) {
  auto stuck = std::make_shared<StuckSyncSlot>();
  SlotLog log;
  sessionSlots slots{std::make_shared<FakeVideoSlotRunner>(log), std::make_shared<FakeAudioSlotRunner>(log),
                     stuck};
  SessionPlan oldPlan{TopologySynchronized, stoppedFeed(kV), stoppedFeed(kA), {kV, kA}};
  SessionPlan newPlan = oldPlan;
  newPlan.Sync.Video.UUID = "v2";
  auto [tok, cancel] = base::WithCancel(base::Token());
  // The runtime and the reconcile share one token, so the cancel also ends the slot. The token's
  // error must win over the runtime having stopped.
  auto rt = startSessionRuntime(tok, 4, oldPlan, slots);
  auto reconciled = std::async(std::launch::async, [&, tok = tok] {
    return reconcileSessionRuntime(tok, std::move(rt), 4, oldPlan, newPlan, slots);
  });
  cancel();
  auto [kept, err] = reconciled.get();
  EXPECT_TRUE(err.SameAs(base::ErrCanceled));
  stopSessionRuntime(*kept);
}

TEST(SessionRuntimeTest, UnexpectedErrorTexts) {
  // An empty cause gives the sentinel itself; any other is wrapped so that its text follows the
  // sentinel's.
  EXPECT_TRUE(unexpectedSessionRuntimeError({}).SameAs(ErrSessionRuntimeStopped));
  base::Error cause = base::NewError("x");
  base::Error e = unexpectedSessionRuntimeError(cause);
  EXPECT_EQ(e.Text(), "session slot runtime stopped unexpectedly: x");
  EXPECT_TRUE(base::Is(e, ErrSessionRuntimeStopped));
}

TEST(SessionRuntimeTest, ATaskThatCannotStartEndsTheRuntimeInsteadOfHangingItsStop) {
  // An independent plan without tiles starts three tasks: video, audio and their supervisor. Each
  // is refused in turn.
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    SlotLog log;
    sessionSlots slots{std::make_shared<FakeVideoSlotRunner>(log), std::make_shared<FakeAudioSlotRunner>(log),
                       std::make_shared<FakeSyncSlotRunner>(log)};
    SessionPlan plan{TopologyIndependent, kV, kA, {}};
    auto rt = startSessionRuntime(base::Token(), 1, plan, slots, failingAt(n));
    ASSERT_FALSE(rt->done.IsNil());
    // The channel is closed rather than sent a value, so the receive returns empty at once and the
    // outcome is read from result.
    EXPECT_FALSE(rt->done.Recv().has_value());  // already closed
    EXPECT_EQ(rt->result.Text(), "start slot task: Resource temporarily unavailable");
    EXPECT_TRUE(rt->tasks.empty());  // the slots that did start were stopped and joined
    // Every slot that started has ended.
    std::vector<std::string> events = log.events();
    // Counts starts against ends. With n at 1 no slot runs and both are zero; with n at 3 both
    // slots have started and both must have ended.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.find('+') != e.npos; }),
              std::count_if(events.begin(), events.end(), [](auto& e) { return e.find("-1") != e.npos; }));
    rt.reset();  // the destructor returns
  }
  SlotLog log;
  sessionSlots slots{std::make_shared<FakeVideoSlotRunner>(log), std::make_shared<FakeAudioSlotRunner>(log),
                     std::make_shared<FakeSyncSlotRunner>(log)};
  // The synchronized start takes another path with a single slot, so refusing the first task means
  // that no slot runs at all.
  SessionPlan sync{TopologySynchronized, stoppedFeed(kV), stoppedFeed(kA), {kV, kA}};
  auto rt = startSessionRuntime(base::Token(), 1, sync, slots, failingAt(1));
  EXPECT_FALSE(rt->done.Recv().has_value());
  EXPECT_EQ(unexpectedSessionRuntimeError(rt->result).Text(),
            "session slot runtime stopped unexpectedly: start slot task: Resource temporarily unavailable");
}

// A synchronized plan with two further tiles, and the same played independently.
std::pair<SessionPlan, SessionPlan> gridPlans() {
  SessionPlan sync{TopologySynchronized, stoppedFeed(kV), stoppedFeed(kA), {kV, kA}};
  sync.Tiles = {FeedConfig{"/dev/shm/a", "t2", true}, FeedConfig{"/dev/shm/c", "t3", true}};
  // Both plans carry the same tiles, so moving from one to the other concerns only the session's
  // own feeds.
  SessionPlan independent = sync;
  independent.Topology = TopologyIndependent;
  independent.Video = kV;
  independent.Audio = kA;
  independent.Sync = {};
  return {sync, independent};
}

struct GridSlots {
  // The log comes first because the initializers of the members below refer to it.
  SlotLog log;
  // Kept apart from slots so that a test can reach its core and make the video run end.
  std::shared_ptr<FakeVideoSlotRunner> video = std::make_shared<FakeVideoSlotRunner>(log);
  sessionSlots slots{video,
                     std::make_shared<FakeAudioSlotRunner>(log),
                     std::make_shared<FakeSyncSlotRunner>(log),
                     {std::make_shared<FakeVideoSlotRunner>(log, "tile2"),
                      std::make_shared<FakeVideoSlotRunner>(log, "tile3")}};
};

TEST(SessionRuntimeTest, ATopologySwapKeepsTheTileSlotsAndItsNewSlotsStillEndTheRuntime) {
  GridSlots g;
  auto [sync, independent] = gridPlans();
  auto rt = startSessionRuntime(base::Token(), 1, sync, g.slots);
  sessionRuntime* before = rt.get();
  ASSERT_TRUE(g.log.await("tile2+1 t2/on"));
  ASSERT_TRUE(g.log.await("tile3+1 t3/on"));
  auto [kept, err] = reconcileSessionRuntime(base::Token(), std::move(rt), 2, sync, independent, g.slots);
  ASSERT_FALSE(err) << err.Text();
  // The runtime is changed in place and not replaced, which lets the tile tasks it holds run on
  // through the swap.
  EXPECT_EQ(kept.get(), before);
  EXPECT_EQ(kept->topology, TopologyIndependent);
  ASSERT_TRUE(g.log.await("video+2 video-uuid/on"));

  // The new pair's end is the runtime's end, as in a runtime started so.
  g.video->core.endWith.Send(base::NewError("slot broke"));
  // Blocks until both halves of the new pair have ended, so result may be read afterwards without
  // a lock.
  EXPECT_FALSE(kept->done.Recv().has_value());
  EXPECT_EQ(kept->result.Text(), "slot broke\ncontext canceled");
  // The tiles outlive the pair: the runtime reports its end while they still run, and only the
  // stop below ends and joins them.
  EXPECT_EQ(tileEvents(g.log.events()), (Events{"tile2+1 t2/on", "tile3+1 t3/on"}));
  stopSessionRuntime(*kept);
  EXPECT_EQ(tileEvents(g.log.events()), (Events{"tile2+1 t2/on", "tile2-1", "tile3+1 t3/on", "tile3-1"}));
}

TEST(SessionRuntimeTest, ATopologySwapWhoseSlotCannotStartEndsTheWholeRuntime) {
  GridSlots g;
  auto [sync, independent] = gridPlans();
  auto rt = startSessionRuntime(base::Token(), 1, independent, g.slots);
  // The failure applies to the tasks this call starts. The runtime before it was started normally,
  // so there are running slots to clean up.
  auto [kept, err] =
      reconcileSessionRuntime(base::Token(), std::move(rt), 2, independent, sync, g.slots, failingAt(1));
  // A task that cannot start is reported through the closed done channel and result, just as when
  // the first start fails, so the caller has one place to look for a runtime that ended.
  EXPECT_FALSE(err) << "the runtime comes back ended instead: " << err.Text();
  EXPECT_FALSE(kept->done.Recv().has_value());
  EXPECT_EQ(kept->result.Text(), "start slot task: Resource temporarily unavailable");
  EXPECT_TRUE(kept->tasks.empty());
  EXPECT_TRUE(kept->tileTasks.empty());  // stopped and joined
  Events e = g.log.events();
  EXPECT_NE(std::find(e.begin(), e.end(), "tile2-1"), e.end());
  EXPECT_NE(std::find(e.begin(), e.end(), "tile3-1"), e.end());
  // The refused task is the synchronized slot itself, so it never logged a start in generation 2.
  EXPECT_EQ(std::count(e.begin(), e.end(), "sync+2 video-uuid/on+audio-uuid/on"), 0);
}

TEST(SessionRuntimeTest, ATileAddedThatCannotStartEndsTheWholeRuntime) {
  GridSlots g;
  // Both plans are independent and differ in the last tile alone, so the tile's task is the first
  // one the reconcile has to start.
  SessionPlan one = gridPlans().second;
  SessionPlan two = one;
  one.Tiles.pop_back();
  auto rt = startSessionRuntime(base::Token(), 1, one, g.slots);
  ASSERT_TRUE(g.log.await("tile2+1 t2/on"));
  auto [kept, err] =
      reconcileSessionRuntime(base::Token(), std::move(rt), 2, one, two, g.slots, failingAt(1));
  EXPECT_FALSE(err) << err.Text();
  EXPECT_FALSE(kept->done.Recv().has_value());
  EXPECT_EQ(kept->result.Text(), "start slot task: Resource temporarily unavailable");
  EXPECT_TRUE(kept->tileTasks.empty());
  // The tile that had been playing is stopped with the rest, and the refused one leaves no entry.
  EXPECT_EQ(tileEvents(g.log.events()), (Events{"tile2+1 t2/on", "tile2-1"}));
}

TEST(SessionRuntimeTest, AGridRuntimeWhoseTaskCannotStartEndsWithEverySlotJoined) {
  // Two tiles, then the pair and its supervisor: each of the five may be the one refused.
  for (int n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    GridSlots g;
    auto rt = startSessionRuntime(base::Token(), 1, gridPlans().second, g.slots, failingAt(n));
    EXPECT_FALSE(rt->done.Recv().has_value());
    EXPECT_EQ(rt->result.Text(), "start slot task: Resource temporarily unavailable");
    EXPECT_TRUE(rt->tasks.empty());
    EXPECT_TRUE(rt->tileTasks.empty());
    // The runtime has already ended and holds no tasks, and stopping it once more must still
    // return.
    stopSessionRuntime(*rt);
    Events e = g.log.events();
    // With n at 3 the tiles have started before the pair is refused, so this also checks that they
    // are ended when the fault lies in the session's own feeds.
    EXPECT_EQ(std::count_if(e.begin(), e.end(), [](auto& x) { return x.find('+') != x.npos; }),
              std::count_if(e.begin(), e.end(), [](auto& x) { return x.find("-1") != x.npos; }));
  }
}

TEST(SessionRuntimeTest, IdleRuntimeHasNothingToStop) {
  SlotLog log;
  sessionSlots slots{std::make_shared<FakeVideoSlotRunner>(log), std::make_shared<FakeAudioSlotRunner>(log),
                     std::make_shared<FakeSyncSlotRunner>(log)};
  auto rt = startSessionRuntime(base::Token(), 1, SessionPlan{}, slots);
  // The channel is nil here, not closed: an idle runtime has no end to report, whereas a closed
  // channel would read as one that stopped.
  EXPECT_TRUE(rt->done.IsNil());
  stopSessionRuntime(*rt);
  EXPECT_TRUE(log.events().empty());
}

// ---- with the real slots and workers ----

TEST(SessionControllerWithWorkersTest, AFailedFeedIsRestartedOnlyByAChangeThatReachesItsSlot) {
  // The script holds a single step that fails, so the first open leads to StateFailed. The second
  // open, after the stop and resume, stays in StateConnecting until the cancel.
  auto videoFactory = std::make_shared<FakeVideoFactory>(std::vector<OpenStep<VideoFrame>>{
      OpenFails<VideoFrame>(base::NewError("invalid flow")),
  });
  auto audioFactory = std::make_shared<FakeAudioFactory>();
  StatusRecorder rec;
  // With this policy the failed open ends in StateFailed without a reconnect, although the
  // predicate passed to the workers answers true for every error.
  const RetryPolicy once{1, 1s, 1s};
  auto videoWorker = *NewVideoWorker(
      videoFactory, std::make_shared<FakeVideoSink>(), once, [](const base::Error&) { return true; },
      rec.observer());
  auto audioWorker = *NewAudioWorker(
      audioFactory, std::make_shared<FakeAudioSink>(), once, [](const base::Error&) { return true; },
      rec.observer());
  auto syncWorker = *NewSyncWorker(
      std::make_shared<FakeSyncFactory>(), std::make_shared<FakeVideoSink>(),
      std::make_shared<FakeAudioSink>(), once, [](const base::Error&) { return true; }, rec.observer());
  auto controller = *NewSessionController(*NewVideoSlot(videoWorker), *NewAudioSlot(audioWorker),
                                          *NewSyncSlot(syncWorker), sameDomain);
  // No buffer, as in the harness, so that a probe returns only after the commands before it have
  // been handled.
  base::Chan<SessionCommand> commands(0);
  auto [tok, cancel] = base::WithCancel(base::Token());
  auto result = std::async(std::launch::async, [&, tok = tok] {
    return controller->Run(tok, commands, SessionConfig{kV, kAOther, false, kRetry});
  });
  auto probe = [&] { commands.Send(cmd(static_cast<SessionCommandKind>(0))); };
  // One recorder serves all the workers, so the statuses have to be filtered by unit before their
  // order means anything.
  auto videoStates = [&] {
    std::vector<State> out;
    for (const Status& s : rec.all())
      if (s.Unit == UnitVideo) out.push_back(s.State);
    return out;
  };

  ASSERT_TRUE(rec.awaitMatch([](const Status& s) { return s.Unit == UnitVideo && s.State == StateFailed; }));
  SessionCommand same = cmd(SessionCommandSetSession);
  same.Session = SessionConfig{kV, kAOther, false, {}};
  // Neither this nor the resume changes the video configuration: the session is the same and the
  // feed is still marked active, although its worker has failed. Nothing reaches the slot, so
  // nothing is opened again.
  commands.Send(same);
  commands.Send(cmd(SessionCommandResumeVideo));
  probe();
  EXPECT_EQ(videoFactory->core.log->opens, 1);
  EXPECT_EQ(videoStates(), (std::vector<State>{StateConnecting, StateFailed}));

  // The pair of commands ends where it began, but each one changes the active flag and so is
  // delivered. That is what wakes the failed feed.
  commands.Send(cmd(SessionCommandStopVideo));
  commands.Send(cmd(SessionCommandResumeVideo));
  probe();
  // Waits for the second match, since the StateConnecting from the first attempt is already
  // recorded.
  ASSERT_TRUE(
      rec.awaitMatch([](const Status& s) { return s.Unit == UnitVideo && s.State == StateConnecting; }, 2));
  EXPECT_EQ(controller->Snapshot()->Generation, 1u);

  cancel();
  EXPECT_TRUE(result.get().SameAs(base::ErrCanceled));
  EXPECT_EQ(videoFactory->core.log->opens, 2);
  // The audio worker kept playing through all of it.
  EXPECT_EQ(audioFactory->core.log->opens, 1);
  // The stop adds no status of its own, because the worker had already failed. StateStopping and
  // StateIdle at the end come from the cancel.
  EXPECT_EQ(videoStates(),
            (std::vector<State>{StateConnecting, StateFailed, StateConnecting, StateStopping, StateIdle}));
  // Failing and restarting a feed stays inside its slot, so each status from either worker carries
  // generation 1.
  for (const Status& s : rec.all()) EXPECT_EQ(s.Generation, 1u);
}

}  // namespace
}  // namespace lumetta::playback
