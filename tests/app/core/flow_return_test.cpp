// The back-off wait that ends when a worker's flow comes back: the rule as a table, the wait driven
// by a fake pause and fake flows (no time passes), and a real video worker on its own thread whose
// back-off only a returning flow can end.
#include "app/core/flow_return.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/chan.hpp"
#include "base/select.hpp"
#include "playback/video_worker.hpp"

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;
using mxl::FlowPresence;
using playback::FeedConfig;
using playback::Status;

const FlowPresence kAbsent{};
FlowPresence files(std::uint64_t inode, std::uint64_t head, bool live) {
  return FlowPresence{true, inode, head, live};
}

struct RuleRow {
  const char* name;
  FlowPresence atAttempt, atWait, now;
  bool back;
};

void PrintTo(const RuleRow& r, std::ostream* os) {
  *os << r.name;
}

class FlowCameBackTest : public ::testing::TestWithParam<RuleRow> {};

TEST_P(FlowCameBackTest, FollowsTheRule) {
  const RuleRow& r = GetParam();
  EXPECT_EQ(flowCameBack(r.atAttempt, r.atWait, r.now), r.back);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FlowCameBackTest,
    ::testing::Values(RuleRow{"StillAbsent", kAbsent, kAbsent, kAbsent, false},
                      RuleRow{"AppearedDuringTheWait", kAbsent, kAbsent, files(7, 0, false), true},
                      RuleRow{"AppearedBeforeTheWait", kAbsent, files(7, 1, true), files(7, 1, true), true},
                      RuleRow{"PublishedAnewDuringTheAttempt", files(7, 90, true), files(8, 3, true),
                              files(8, 3, true), true},
                      RuleRow{"PublishedAnewDuringTheWait", files(7, 90, false), files(7, 90, false),
                              files(8, 0, false), true},
                      RuleRow{"ThereAndWrittenButFailing", files(7, 90, true), files(7, 95, true),
                              files(7, 120, true), false},
                      RuleRow{"DeadWritersFilesStandingStill", files(7, 90, true), files(7, 90, false),
                              files(7, 90, false), false},
                      RuleRow{"DeadWritersFilesWrittenAgain", files(7, 90, true), files(7, 90, false),
                              files(7, 91, true), true},
                      RuleRow{"GoneDuringTheWait", files(7, 90, true), files(7, 90, false), kAbsent, false},
                      RuleRow{"BackAfterMissingAtTheWait", files(7, 90, true), kAbsent, files(7, 0, false),
                              true}),
    [](const auto& info) { return std::string(info.param.name); });

const FeedConfig kVideo{"/dev/shm/mxl", "5fbec3b1-1b0f-417d-9059-8b94a47197ed", true};
const FeedConfig kAudio{"/dev/shm/mxl", "b3bb5be7-9fe9-4324-a5bb-4c70e1084449", true};

// Flows the test changes by hand, each probe counted.
struct FakeFlows {
  std::mutex mu;
  std::map<std::string, FlowPresence> flows;  // by UUID; absent when not there
  int probes = 0;

  void set(const FeedConfig& f, FlowPresence p) {
    std::lock_guard lk(mu);
    flows[f.UUID] = p;
  }
  flowPresenceFunc func() {
    return [this](const FeedConfig& f) {
      std::lock_guard lk(mu);
      ++probes;
      auto it = flows.find(f.UUID);
      return it == flows.end() ? FlowPresence{} : it->second;
    };
  }
};

// A pause that takes no time: it records each duration and runs `then` after the n-th call.
struct FakePause {
  std::vector<base::Duration> calls;
  std::function<void(std::size_t n)> then;
  playback::waitFunc func() {
    return [this](const base::Token& t, base::Duration d) {
      calls.push_back(d);
      if (then) then(calls.size());
      return t.Err();
    };
  }
  base::Duration total() const {
    base::Duration sum{0};
    for (base::Duration d : calls) sum += d;
    return sum;
  }
};

Status attemptStarts(const FeedConfig& feed, std::int64_t n) {
  Status s;
  s.Unit = playback::UnitVideo;
  s.State = n == 1 ? playback::StateConnecting : playback::StateReconnecting;
  s.Attempt = n;
  s.Feed = feed;
  return s;
}

Status attemptFailed(Status s) {
  s.State = playback::StateReconnecting;
  s.Attempt += 1;
  s.FailedAttempts = 1;
  s.RetryIn = 500ms;
  s.Err = base::NewError("read video: no video data for 2s");
  return s;
}

struct WakeTest : ::testing::Test {
  FakeFlows flows;
  FakePause pause;
  std::vector<Status> seen;
  flowReturnWake wake =
      newFlowReturnWake(flows.func(), pause.func(), [this](const Status& s) { seen.push_back(s); });
};

TEST_F(WakeTest, AWaitEndsAtTheFirstLookAfterTheFlowAppears) {
  wake.observer(attemptStarts(kVideo, 1));
  wake.observer(attemptFailed(attemptStarts(kVideo, 1)));
  pause.then = [&](std::size_t n) {
    if (n == 3) flows.set(kVideo, files(9, 0, false));
  };
  EXPECT_FALSE(wake.wait(base::Token(), 500ms));
  EXPECT_THAT(pause.calls, ::testing::ElementsAre(kFlowReturnPoll, kFlowReturnPoll, kFlowReturnPoll))
      << "ended at the look right after the third pause, not after 500ms";
  EXPECT_EQ(seen.size(), 2u) << "every status reaches the next observer";
}

TEST_F(WakeTest, AFlowThatIsThereButFailingWaitsTheWholeBackOff) {
  flows.set(kVideo, files(7, 100, true));
  wake.observer(attemptStarts(kVideo, 1));
  // Its writer writes on: the head moves at every look.
  pause.then = [&](std::size_t n) { flows.set(kVideo, files(7, 100 + n, true)); };
  EXPECT_FALSE(wake.wait(base::Token(), 500ms));
  EXPECT_EQ(pause.total(), 500ms);
  EXPECT_EQ(pause.calls.size(), 10u);
}

TEST_F(WakeTest, AFlowPublishedAnewDuringTheAttemptEndsTheWaitAtOnce) {
  flows.set(kVideo, files(7, 100, true));
  wake.observer(attemptStarts(kVideo, 1));
  flows.set(kVideo, files(8, 3, true));  // killed and started again while the attempt read
  EXPECT_FALSE(wake.wait(base::Token(), 500ms));
  EXPECT_TRUE(pause.calls.empty());
  // The next attempt reads the new files: its failure waits in full.
  wake.observer(attemptStarts(kVideo, 2));
  EXPECT_FALSE(wake.wait(base::Token(), 1s));
  EXPECT_EQ(pause.total(), 1s);
}

TEST_F(WakeTest, WithoutAnAttemptNotedTheWaitIsThePauseItself) {
  flows.set(kVideo, files(8, 3, true));
  EXPECT_FALSE(wake.wait(base::Token(), 2s));
  EXPECT_THAT(pause.calls, ::testing::ElementsAre(2s));
  EXPECT_EQ(flows.probes, 0);
  // A status that starts no attempt notes nothing either.
  wake.observer(attemptFailed(attemptStarts(kVideo, 1)));
  EXPECT_EQ(flows.probes, 0);
}

TEST_F(WakeTest, EitherFlowOfASynchronizedPairComingBackEndsItsWait) {
  flows.set(kVideo, files(7, 100, false));
  Status s = attemptStarts({}, 1);
  s.Unit = playback::UnitSync;
  s.Pair = playback::SyncPairConfig{kVideo, kAudio};
  wake.observer(s);
  pause.then = [&](std::size_t n) {
    if (n == 2) flows.set(kAudio, files(4, 0, false));
  };
  EXPECT_FALSE(wake.wait(base::Token(), 5s));
  EXPECT_EQ(pause.calls.size(), 2u);
}

TEST_F(WakeTest, ATokenEndingDuringTheWaitIsItsAnswer) {
  wake.observer(attemptStarts(kVideo, 1));
  auto [token, cancel] = base::WithCancel(base::Token());
  pause.then = [&, cancel = cancel](std::size_t n) {
    if (n == 2) cancel();
  };
  base::Error err = wake.wait(token, 5s);
  EXPECT_TRUE(base::IsCancellation(err)) << err.Text();
  EXPECT_EQ(pause.calls.size(), 2u);
  // Even a flow that is back by then does not turn an ended token into a success.
  flows.set(kVideo, files(9, 0, false));
  EXPECT_TRUE(base::IsCancellation(wake.wait(token, 5s)));
}

// A factory whose every open fails as a missing flow would. Each attempt meets the test (a
// rendezvous), so the worker cannot go on to its next wait before the test has seen the attempt.
class MissingFlowFactory final : public playback::VideoReaderFactory {
 public:
  base::Chan<int> opens{0};
  base::Result<std::unique_ptr<playback::VideoReader>> OpenVideo(const base::Token& t,
                                                                 const FeedConfig&) override {
    base::Select().Send(opens, ++count_, [] {}).Done(t, [] {}).Wait();
    return base::Fail(base::NewError("mxl: flow not found"));
  }

 private:
  int count_ = 0;  // the worker's thread only
};

class NoFrames final : public playback::VideoSink {
 public:
  base::Error ConsumeVideo(const base::Token&, const playback::VideoFrame&) override { return {}; }
};

// A real worker on its own thread; its pauses last until the test lets one end (a tick, which may
// carry something to do inside the pause), so the test decides exactly how much of the back-off
// passes and what changes meanwhile.
struct WorkerWakeTest : ::testing::Test {
  FakeFlows flows;
  using Tick = std::function<void()>;
  static constexpr base::Duration kTick = 50ms;
  base::Chan<Tick> ticks{0};
  std::shared_ptr<MissingFlowFactory> factory = std::make_shared<MissingFlowFactory>();
  std::pair<base::Token, base::CancelFunc> run = base::WithCancel(base::Token());
  std::thread worker;

  void start() {
    // Time passes only by ticks: each is 50ms of it, so a pause of d takes d / 50ms of them.
    playback::waitFunc tickPause = [ticks = ticks](const base::Token& t, base::Duration d) {
      for (base::Duration left = d; left > base::Duration::zero() && !t.Err(); left -= kTick) {
        base::Select()
            .Recv(ticks,
                  [](std::optional<Tick> during) {
                    if (during && *during) (*during)();
                  })
            .Done(t, [] {})
            .Wait();
      }
      return t.Err();
    };
    flowReturnWake wake = newFlowReturnWake(flows.func(), tickPause, {});
    auto w = playback::NewVideoWorker(
        factory, std::make_shared<NoFrames>(), playback::RetryPolicy{0, 500ms, 5s},
        [](const base::Error&) { return true; }, wake.observer, wake.wait);
    ASSERT_TRUE(w) << w.error().Text();
    worker = std::thread([w = *w, token = run.first] { w->Run(token, kVideo); });
  }
  void TearDown() override {
    run.second();
    if (worker.joinable()) worker.join();
  }
  // How many pauses the worker ended (a tick each) before its next attempt began; at most `limit`.
  int ticksBeforeNextAttempt(Tick first = {}, int limit = 100) {
    int ticked = 0;
    for (bool attempted = false; !attempted && ticked < limit;) {
      base::Select()
          .Send(ticks, ticked == 0 ? first : Tick{}, [&] { ++ticked; })
          .Recv(factory->opens, [&](auto) { attempted = true; })
          .Wait();
    }
    return ticked;
  }
};

TEST_F(WorkerWakeTest, AFlowAppearingEndsTheBackOffOfTheWorkerWaitingForIt) {
  start();
  ASSERT_EQ(factory->opens.Recv(), 1);
  // It appears during the first pause; the look after it finds the flow, and 450ms of the 500ms
  // back-off are left unwaited.
  EXPECT_EQ(ticksBeforeNextAttempt([&] { flows.set(kVideo, files(9, 0, false)); }), 1);
}

TEST_F(WorkerWakeTest, AFlowThatIsThereKeepsTheWorkersWholeBackOff) {
  flows.set(kVideo, files(7, 100, true));
  start();
  ASSERT_EQ(factory->opens.Recv(), 1);
  EXPECT_EQ(ticksBeforeNextAttempt(), 10) << "the whole 500ms";
  EXPECT_EQ(ticksBeforeNextAttempt(), 20) << "attempt 2 did not play, so 1s follows";
}

}  // namespace
}  // namespace lumetta::app
