/*
 * Checks how a slot runs one worker at a time for the feed configuration it was last given, for
 * video, audio and synchronized pairs, and then the loop function on its own. Run blocks, so tests
 * that need a live worker start it on a second thread and steer it by sending configurations,
 * closing the channel or cancelling the token. The status recorder keeps both threads in step: a
 * test waits for a known number of statuses before its next action, otherwise the recorded
 * sequence would depend on timing. Expected sequences are compared after Run has returned.
 */
#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "playback/feed_slots.hpp"
#include "playback/slot_loop.hpp"

namespace lumetta::playback {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Both are active and differ in UUID, so a recorded status or opened feed shows which
// configuration it came from.
const FeedConfig kA{"/dev/shm/mxl", "aaaaaaaa-0000-0000-0000-000000000001", true};
const FeedConfig kB{"/dev/shm/mxl", "bbbbbbbb-0000-0000-0000-000000000002", true};
const RetryPolicy kPolicy{0, 500ms, 5s};

// The recorder, the wait and the channel are shared with the thread that run() starts, so the
// harness must outlive the returned future. Tests declare the future after the harness: it is
// destroyed first, and the destructor of a std::async future blocks until Run has returned.
struct VideoSlotHarness {
  explicit VideoSlotHarness(std::vector<OpenStep<VideoFrame>> script = {}, RetryPolicy policy = kPolicy)
      : factory(std::make_shared<FakeVideoFactory>(std::move(script))) {
    auto worker = *NewVideoWorker(factory, std::make_shared<FakeVideoSink>(), policy, retryAll(),
                                  rec.observer(), wait.func());
    slot = *NewVideoSlot(worker);
  }
  std::future<base::Error> run(const base::Token& token, FeedConfig initial) {
    // The async policy is required: a deferred call would not start until get(), and the test
    // would wait forever for the first status.
    return std::async(std::launch::async,
                      [this, token, initial] { return slot->Run(token, initial, configs); });
  }
  // (state, uuid) of every status, for sequences across several workers.
  std::vector<std::pair<State, std::string>> trace() {
    std::vector<std::pair<State, std::string>> out;
    for (const Status& s : rec.all()) out.emplace_back(s.State, s.Feed.UUID);
    return out;
  }
  std::shared_ptr<FakeVideoFactory> factory;
  StatusRecorder rec;
  FakeWait wait;
  std::shared_ptr<VideoSlot> slot;
  base::Chan<FeedConfig> configs{0};
};

TEST(SlotConstructorTest, WorkerRequired) {
  EXPECT_EQ(NewVideoSlot(nullptr).error().Text(), "video worker is required");
  EXPECT_EQ(NewAudioSlot(nullptr).error().Text(), "audio worker is required");
  EXPECT_EQ(NewSyncSlot(nullptr).error().Text(), "sync worker is required");
}

TEST(VideoSlotTest, InvalidInitialConfigurationIsRefused) {
  VideoSlotHarness h;
  // Called directly on the test thread, because a refused configuration returns before anything is
  // read from the channel. The feed is inactive, yet its UUID without a domain is still an error.
  base::Error err = h.slot->Run(base::Token(), FeedConfig{"", "u", false}, h.configs);
  EXPECT_EQ(err.Text(), "validate initial video config: feed domain is required when its UUID is configured");
  EXPECT_EQ(h.factory->core.log->opens, 0);
}

TEST(VideoSlotTest, TokenEndStopsTheWorkerAndReturnsTheTokensError) {
  VideoSlotHarness h;
  auto [tok, cancel] = base::WithCancel(base::Token());
  auto result = h.run(tok, kA);
  // Cancelling before the worker has reported connecting could give a different sequence.
  h.rec.awaitCount(1);
  cancel();
  EXPECT_TRUE(result.get().SameAs(base::ErrCanceled));
  // The worker has emitted its last status before Run returned.
  EXPECT_EQ(h.trace(), (std::vector<std::pair<State, std::string>>{
                           {StateConnecting, kA.UUID}, {StateStopping, kA.UUID}, {StateIdle, kA.UUID}}));
}

TEST(VideoSlotTest, NewConfigurationReplacesTheWorkerAfterItStopped) {
  VideoSlotHarness h;
  auto [tok, cancel] = base::WithCancel(base::Token());
  auto result = h.run(tok, kA);
  h.rec.awaitCount(1);
  h.configs.Send(kB);
  // One worker reports three statuses: connecting, stopping, idle. The count reaches 4 when the
  // first has given all three and its successor is connecting, and 7 after the next replacement.
  // Closing the channel adds the last two, which makes nine.
  h.rec.awaitCount(4);
  h.configs.Send(kB);  // an equal configuration restarts too
  h.rec.awaitCount(7);
  h.configs.Close();
  // A closed channel is a normal end with an empty error, unlike cancellation, which returns the
  // token's error. The running worker is stopped in both cases.
  EXPECT_FALSE(result.get());
  cancel();
  EXPECT_EQ(h.trace(), (std::vector<std::pair<State, std::string>>{
                           {StateConnecting, kA.UUID},
                           {StateStopping, kA.UUID},
                           {StateIdle, kA.UUID},
                           {StateConnecting, kB.UUID},
                           {StateStopping, kB.UUID},
                           {StateIdle, kB.UUID},
                           {StateConnecting, kB.UUID},
                           {StateStopping, kB.UUID},
                           {StateIdle, kB.UUID},
                       }));
  EXPECT_EQ(h.factory->feeds, (std::vector<FeedConfig>{kA, kB, kB}));
}

TEST(VideoSlotTest, InvalidConfigurationKeepsTheRunningWorker) {
  VideoSlotHarness h;
  auto result = h.run(base::Token(), kA);
  h.rec.awaitCount(1);
  h.configs.Send(FeedConfig{"", "", true});    // active without a UUID
  h.configs.Send(FeedConfig{"", "x", false});  // UUID without a domain
  h.configs.Close();
  EXPECT_FALSE(result.get());
  EXPECT_EQ(h.trace(), (std::vector<std::pair<State, std::string>>{
                           {StateConnecting, kA.UUID}, {StateStopping, kA.UUID}, {StateIdle, kA.UUID}}));
  // A single open shows that neither bad configuration restarted the worker; the stop in the trace
  // comes from closing the channel.
  EXPECT_EQ(h.factory->core.log->opens, 1);
}

TEST(VideoSlotTest, InactiveConfigurationStopsTheWorkerAndStaysIdle) {
  VideoSlotHarness h;
  auto result = h.run(base::Token(), kA);
  h.rec.awaitCount(1);
  h.configs.Send(stoppedFeed(kA));
  h.configs.Send(FeedConfig{});  // idle slot, inactive config: nothing happens
  h.configs.Close();
  EXPECT_FALSE(result.get());
  EXPECT_EQ(h.trace(), (std::vector<std::pair<State, std::string>>{
                           {StateConnecting, kA.UUID}, {StateStopping, kA.UUID}, {StateIdle, kA.UUID}}));
  EXPECT_EQ(h.factory->core.log->opens, 1);
}

TEST(VideoSlotTest, InactiveInitialConfigurationStartsNothingUntilAnActiveOne) {
  VideoSlotHarness h;
  auto result = h.run(base::Token(), stoppedFeed(kA));
  // No status can be awaited before this send, since the inactive start launches no worker.
  h.configs.Send(kB);
  h.rec.awaitCount(1);
  h.configs.Close();
  EXPECT_FALSE(result.get());
  EXPECT_EQ(h.factory->feeds, (std::vector<FeedConfig>{kB}));
}

TEST(VideoSlotTest, AFailedWorkerLeavesTheSlotIdleUntilTheNextConfiguration) {
  // With a first policy value of 1, the one scripted open failure is final: the worker reports
  // failed instead of trying again. The script holds no second step, so the next worker gets past
  // its open.
  VideoSlotHarness h({OpenFails<VideoFrame>(base::NewError("invalid flow"))}, RetryPolicy{1, 1s, 1s});
  auto result = h.run(base::Token(), kA);
  h.rec.awaitCount(2);  // connecting, failed
  h.configs.Send(kA);   // taken only once the slot is back in its loop
  h.rec.awaitCount(3);
  h.configs.Close();
  EXPECT_FALSE(result.get());
  EXPECT_EQ(h.trace(), (std::vector<std::pair<State, std::string>>{
                           {StateConnecting, kA.UUID},
                           {StateFailed, kA.UUID},
                           {StateConnecting, kA.UUID},
                           {StateStopping, kA.UUID},
                           {StateIdle, kA.UUID},
                       }));
}

TEST(AudioSlotTest, InitialTextAndRestart) {
  auto factory = std::make_shared<FakeAudioFactory>();
  StatusRecorder rec;
  auto worker =
      *NewAudioWorker(factory, std::make_shared<FakeAudioSink>(), kPolicy, retryAll(), rec.observer());
  auto slot = *NewAudioSlot(worker);
  base::Chan<FeedConfig> configs(0);
  // The refused Run leaves the slot and the channel unused, so both serve again for the real run
  // below.
  EXPECT_EQ(slot->Run(base::Token(), FeedConfig{"", "", true}, configs).Text(),
            "validate initial audio config: feed cannot be active without a UUID");

  auto result = std::async(std::launch::async, [&] { return slot->Run(base::Token(), kA, configs); });
  rec.awaitCount(1);
  configs.Send(kB);
  // Three statuses from the first feed's worker plus connecting from the second.
  rec.awaitCount(4);
  configs.Close();
  EXPECT_FALSE(result.get());
  EXPECT_EQ(factory->feeds, (std::vector<FeedConfig>{kA, kB}));
  EXPECT_EQ(rec.all().back().Unit, UnitAudio);
}

TEST(SyncSlotTest, StartsOnlyWhenBothFeedsAreActive) {
  auto factory = std::make_shared<FakeSyncFactory>();
  StatusRecorder rec;
  auto worker = *NewSyncWorker(factory, std::make_shared<FakeVideoSink>(), std::make_shared<FakeAudioSink>(),
                               kPolicy, retryAll(), rec.observer());
  auto slot = *NewSyncSlot(worker);
  base::Chan<SyncPairConfig> configs(0);

  // One active and one stopped feed is an error at the start, but the same mix sent later is
  // ignored and the slot keeps running.
  EXPECT_EQ(slot->Run(base::Token(), SyncPairConfig{kA, stoppedFeed(kB)}, configs).Text(),
            "validate initial sync config: synchronized video and audio must have matching active states");

  const SyncPairConfig both{kA, kB};
  const SyncPairConfig none{stoppedFeed(kA), stoppedFeed(kB)};
  auto [tok, cancel] = base::WithCancel(base::Token());
  // The init capture copies the token, because tok is a structured binding, which a C++17 lambda
  // cannot capture by name alone.
  auto result = std::async(std::launch::async, [&, tok = tok] { return slot->Run(tok, none, configs); });
  configs.Send(SyncPairConfig{kA, stoppedFeed(kB)});  // invalid: ignored
  configs.Send(both);
  rec.awaitCount(1);
  configs.Send(none);
  // Connecting, stopping, idle: the first pair's worker has finished before the pair is sent
  // again. The ignored mix adds no status, so the counts stay exact.
  rec.awaitCount(3);
  configs.Send(both);
  rec.awaitCount(4);
  cancel();
  EXPECT_TRUE(result.get().SameAs(base::ErrCanceled));
  EXPECT_EQ(factory->pairs, (std::vector<SyncPairConfig>{both, both}));
  std::vector<State> states;
  for (const Status& s : rec.all()) states.push_back(s.State);
  EXPECT_EQ(states, (std::vector<State>{StateConnecting, StateStopping, StateIdle, StateConnecting,
                                        StateStopping, StateIdle}));
}

// A worker without a thread ends the slot with the reason, after the worker before it has stopped.
TEST(SlotLoopTest, AWorkerThatCannotGetAThreadEndsTheSlotWithTheReason) {
  // n picks which worker start fails. For n = 1 no worker body runs, so both counters stay 0. For
  // n = 2 the first body runs and is cancelled, and the second start fails, so both are 1.
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    std::atomic<int> runs{0};
    std::atomic<int> cancelled{0};
    slotLoopSetup<FeedConfig> loopSetup{
        [&](const base::Token& t, const FeedConfig&) {
          ++runs;
          // Blocks until the loop cancels this worker, so the second counter rises only for a body
          // that was really told to stop.
          t.Wait();
          ++cancelled;
          return t.Err();
        },
        [](const FeedConfig& c) { return c.Validate(); },
        [](const FeedConfig& c) { return c.Active; },
        "validate initial video config",
        failingAt(n),
    };
    base::Chan<FeedConfig> configs(0);
    auto result =
        std::async(std::launch::async, [&] { return runSlotLoop(base::Token(), kA, configs, loopSetup); });
    // Only sent for n = 2: with n = 1 the loop ends at its first start and would not take a
    // configuration.
    if (n == 2) configs.Send(kB);  // taken by the loop: the first worker is stopped, its successor fails
    const base::Error err = result.get();
    EXPECT_EQ(err.Text(), "start worker task: Resource temporarily unavailable");
    // Exact without further waiting, since the loop returns only after the earlier worker has
    // stopped.
    EXPECT_EQ(runs, n - 1);
    EXPECT_EQ(cancelled, n - 1);
  }
}

}  // namespace
}  // namespace lumetta::playback
