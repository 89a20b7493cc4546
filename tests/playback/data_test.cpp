// The data feed: its worker's retry and status sequence, its slot, and the store that decodes its
// grains and judges the data alarms on an injected clock.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "anc/payload.hpp"
#include "anc/timecode.hpp"
#include "base/chan.hpp"
#include "base/clock.hpp"
#include "base/task.hpp"
#include "fakes.hpp"
#include "playback/data_store.hpp"
#include "playback/data_worker.hpp"

namespace lumetta::playback {
namespace {

using namespace testing;
using namespace std::chrono_literals;

const FeedConfig kData{"/dev/shm/mxl", "db3bd465-2772-484f-8fac-830b0471258b", true};
const FeedConfig kOtherData{"/dev/shm/mxl", "0a5bd1d4-69a4-4f0f-b4a5-44e6d1b43a11", true};
// The 500ms is the first back-off, which the retry test below expects both in the status row and
// in the recorded waits.
const RetryPolicy kPolicy{0, 500ms, 5s};

// Keeps the index of each frame it is given, including the one it refuses, and turns the call
// numbered failAt into an error.
class RecordingDataSink final : public DataSink {
 public:
  base::Error ConsumeData(const base::Token&, const DataFrame& frame) override {
    std::lock_guard lk(mu);
    indices.push_back(frame.Index);
    // The size is read after the push, so it is at least 1 and the default failAt of 0 never
    // matches. With failAt 2 the second frame is recorded and then refused, while a third would be
    // accepted again.
    return indices.size() == failAt ? base::NewError("store full") : base::Error{};
  }
  std::mutex mu;
  std::vector<std::uint64_t> indices;
  std::size_t failAt = 0;
};

// A grain at 25/1 carrying the time code of `frame` (and nothing else), or no packets at all.
DataFrame grain(std::uint64_t index, std::optional<std::int64_t> frame, bool captionData = false) {
  DataFrame f;
  f.Index = index;
  f.Label = "Cam A data";
  f.RateNumerator = 25;
  f.RateDenominator = 1;
  std::vector<anc::Packet> packets;
  // Without a frame number the grain carries no time code packet, which lets the caption tests run
  // without time code alarms in their log lines.
  if (frame) {
    const anc::FrameRate r{25, 1};
    // The frame number is turned into a time code at 25/1: frame 501 is 20 seconds and 1 frame, so
    // it reads 00:00:20:01.
    packets.push_back(anc::MakePacket(
        0x60, 0x60, 9, anc::EncodeAtc(anc::AtcWordFor(anc::TimecodeOfFrame(*frame, r, false), r))));
  }
  if (captionData) {
    // A CEA-608 packet with text on field 1.
    packets.push_back(anc::MakePacket(0x61, 0x02, 9,
                                      {anc::WithParity(0x89), anc::WithParity(0xC1), anc::WithParity(0xC2)}));
  }
  f.Payload = anc::BuildPayload(packets);
  // Fills the payload up with zero bytes, so the packets take up only its start. A longer payload
  // would be cut here, so the packets must fit into 4096 bytes.
  f.Payload.resize(4096, 0);
  return f;
}

std::string textOf(const base::Error& e) {
  return e ? e.Text() : "";
}

TEST(DataWorkerTest, RetriesWithBackOffAndASinkErrorIsFinal) {
  base::Error gone = base::NewError("flow not found");
  auto factory = std::make_shared<FakeDataFactory>(std::vector<OpenStep<DataFrame>>{
      OpenFails<DataFrame>(gone),
      Opens<DataFrame>({grain(1, 10), grain(2, 11)}),
  });
  auto sink = std::make_shared<RecordingDataSink>();
  // Grain 1 is accepted and grain 2 refused. Because retryAll approves every error, the run ending
  // here shows that a sink error is final whatever the decider says.
  sink->failAt = 2;
  StatusRecorder rec;
  FakeWait wait;
  auto worker = *NewDataWorker(factory, sink, kPolicy, retryAll(), rec.observer(), wait.func());
  base::Error err = worker->Run(base::Token(), kData);
  EXPECT_EQ(textOf(err), "consume data: store full");
  // A failed open gives two reconnecting rows for attempt 2: the first carries the failure, its
  // count and the wait, the second has these cleared. The count is 1 again in the last row, not 2.
  EXPECT_EQ(rows(rec.all()), (std::vector<StatusRow>{
                                 {StateConnecting, 1},
                                 {StateReconnecting, 2, 1, 500ms, "open data: flow not found"},
                                 {StateReconnecting, 2},
                                 {StatePlaying, 2},
                                 {StateFailed, 2, 1, 0ns, "consume data: store full"},
                             }));
  for (const Status& s : rec.all()) {
    EXPECT_EQ(s.Unit, UnitData);
    EXPECT_EQ(s.Feed, kData);
  }
  EXPECT_EQ(wait.waits(), (std::vector<Duration>{500ms}));
  // Two opens lead to one close, since the open that failed gave no reader to close.
  EXPECT_EQ(factory->core.log->closes, 1);
}

TEST(DataWorkerTest, ChecksItsPartsAndItsFeed) {
  auto f = std::make_shared<FakeDataFactory>();
  auto s = std::make_shared<RecordingDataSink>();
  EXPECT_EQ(NewDataWorker(nullptr, s, kPolicy, retryAll(), nullptr).error().Text(),
            "data reader factory is required");
  EXPECT_EQ(NewDataWorker(f, nullptr, kPolicy, retryAll(), nullptr).error().Text(), "data sink is required");
  auto w = *NewDataWorker(f, s, kPolicy, retryAll(), nullptr);
  EXPECT_EQ(textOf(w->Run(base::Token(), FeedConfig{"/d", "u", false})), "data feed is not active");
}

TEST(DataSlotTest, EachConfigurationReplacesTheWorkerAndAnInactiveOneStopsIt) {
  auto factory = std::make_shared<FakeDataFactory>();  // every reader blocks until cancelled
  auto sink = std::make_shared<RecordingDataSink>();
  StatusRecorder rec;
  auto worker = *NewDataWorker(factory, sink, kPolicy, retryAll(), rec.observer());
  base::Chan<FeedConfig> configs(0);
  auto [token, cancel] = base::WithCancel(base::Token());
  // The task holds its own copy of the token but refers to the worker and the channel, so both
  // must live until the Join below.
  auto task = base::StartTask([&, t = token] { return RunDataSlot(t, *worker, kData, configs); });
  ASSERT_TRUE(task);
  // The returned predicate copies the feed, because it is used after this call has ended. As
  // awaitMatch looks through the whole history, an idle status that came before the wait counts
  // too.
  auto idleOf = [](const FeedConfig& feed) {
    return [feed](const Status& s) { return s.State == StateIdle && s.Feed == feed; };
  };
  configs.Send(kOtherData);
  // Waits for the first worker to report idle before the next configuration goes out, so that each
  // step is tied to the feed it ends.
  EXPECT_TRUE(rec.awaitMatch(idleOf(kData)));
  configs.Send(FeedConfig{kOtherData.Domain, kOtherData.UUID, false});
  EXPECT_TRUE(rec.awaitMatch(idleOf(kOtherData)));
  cancel();
  // Cancelling the token ends the slot itself, with a cancellation as the task's result.
  EXPECT_TRUE(base::IsCancellation(*task->Result().Recv()));
  task->Join();
  // Old worker's last status before the new one's first.
  const auto all = rec.all();
  auto firstOther =
      std::find_if(all.begin(), all.end(), [](const Status& s) { return s.Feed == kOtherData; });
  auto lastData = std::find_if(all.rbegin(), all.rend(), [](const Status& s) { return s.Feed == kData; });
  ASSERT_NE(firstOther, all.end());
  // A reverse iterator's base points one past its element, hence the + 1 on the other side. If the
  // last kData status is at 4 and the first of the other feed at 5, this compares 5 with 6; any
  // overlap fails.
  EXPECT_LT(std::distance(all.begin(), lastData.base()), std::distance(all.begin(), firstOther) + 1);
}

// The store is declared last because its initializer uses the clock and its callback writes to
// lines; both must exist before it and outlast it.
class DataStoreTest : public ::testing::Test {
 protected:
  base::FakeClock clock{base::WallTime{}, base::SteadyTime{}};
  std::vector<std::string> lines;
  DataStore store{clock, [this](const std::string& l) { lines.push_back(l); }};

  void consume(const DataFrame& f) {
    ASSERT_FALSE(store.ConsumeData(base::Token(), f));
    // One grain period at 25/1, so consecutive grains arrive 40 ms apart on the fake clock.
    clock.Advance(40ms);
  }
  void status(const FeedConfig& feed, State state) {
    Status s;
    s.Unit = UnitData;
    s.Feed = feed;
    s.State = state;
    store.ObserveStatus(s);
  }
};

TEST_F(DataStoreTest, DecodesGrainsAndLogsEachAlarmOnce) {
  status(kData, StatePlaying);
  consume(grain(100, 500));
  consume(grain(101, 501));
  DataSnapshot s = store.Snapshot();
  ASSERT_TRUE(s.HasData);
  ASSERT_TRUE(s.State.Timecode);
  EXPECT_EQ(anc::FormatTimecode(*s.State.Timecode), "00:00:20:01");
  EXPECT_TRUE(s.State.TimecodeRunning);
  EXPECT_EQ(s.Label, "Cam A data");
  // Stopped, for three grains.
  consume(grain(102, 501));
  // The time code stays at frame 501 through grains 102 to 104, and after the third repeat the
  // alarm is up.
  consume(grain(103, 501));
  consume(grain(104, 501));
  EXPECT_TRUE(store.Snapshot().State.TimecodeStopped);
  consume(grain(105, 502));  // picks up where it stopped: no jump
  EXPECT_FALSE(store.Snapshot().State.TimecodeStopped);
  EXPECT_EQ(lines, (std::vector<std::string>{"alarm: timecode stopped", "alarm: timecode stopped ended"}));
}

TEST_F(DataStoreTest, CaptionsLostIsJudgedAtSnapshotTimeWithoutNewGrains) {
  status(kData, StatePlaying);
  consume(grain(1, std::nullopt, true));
  consume(grain(2, std::nullopt, false));
  // Captions came at 0 and two grains have moved the clock to 80 ms, which is too short for the
  // alarm. The next advance makes it 2.08 s.
  EXPECT_FALSE(store.Snapshot().State.CaptionsLost);
  clock.Advance(2s);
  EXPECT_TRUE(store.Snapshot().State.CaptionsLost);
  EXPECT_TRUE(store.Snapshot().State.CaptionsLost);
  EXPECT_EQ(lines, (std::vector<std::string>{"alarm: captions lost"}));
}

TEST_F(DataStoreTest, AnotherFeedStartsFromNothingAndEndsTheOldAlarms) {
  status(kData, StatePlaying);
  consume(grain(1, std::nullopt, true));
  clock.Advance(3s);
  EXPECT_TRUE(store.Snapshot().State.CaptionsLost);
  // A status naming another feed is enough to reset the store, before that feed has delivered a
  // grain.
  status(kOtherData, StateConnecting);
  const DataSnapshot s = store.Snapshot();
  EXPECT_FALSE(s.HasData);
  EXPECT_FALSE(s.State.CaptionsLost);
  EXPECT_EQ(s.Status.Feed, kOtherData);
  EXPECT_EQ(lines, (std::vector<std::string>{"alarm: captions lost", "alarm: captions lost ended"}));
}

TEST_F(DataStoreTest, AStoppedFeedRaisesNoAlarmAfterwards) {
  status(kData, StatePlaying);
  consume(grain(1, std::nullopt, true));
  status(kData, StateStopping);
  status(kData, StateIdle);  // the user stopped the data feed
  // Longer than the silence that raises the alarm while playing, yet the idle feed stays quiet and
  // nothing is logged.
  clock.Advance(5s);
  const DataSnapshot s = store.Snapshot();
  EXPECT_FALSE(s.State.CaptionsLost);
  EXPECT_FALSE(s.HasData);
  EXPECT_EQ(s.Status.State, StateIdle);
  EXPECT_TRUE(lines.empty());
}

TEST_F(DataStoreTest, InvalidAndDamagedGrainsAreCounted) {
  status(kData, StatePlaying);
  DataFrame invalid = grain(1, 10);
  invalid.Invalid = true;
  consume(invalid);
  DataFrame damaged = grain(2, 11);
  damaged.Payload[2] = 7;  // the count says 7 packets
  consume(damaged);
  const DataSnapshot s = store.Snapshot();
  EXPECT_EQ(s.InvalidGrains, 1u);
  // Two grains went in, but this count takes in just one of them.
  EXPECT_EQ(s.State.Grains, 1u);
  EXPECT_EQ(s.State.DamagedGrains, 1u);
  EXPECT_EQ(s.State.LastDamage, "count mismatch");
}

TEST_F(DataStoreTest, SnapshotsAndGrainsFromTwoThreads) {
  status(kData, StatePlaying);
  std::thread writer([&] {
    for (std::uint64_t i = 0; i < 200; ++i)
      ASSERT_FALSE(store.ConsumeData(base::Token(), grain(i, i, i % 2 == 0)));
  });
  for (int i = 0; i < 200; ++i) (void)store.Snapshot();
  // The total is exact only after the join; until then the writer may still be adding grains.
  writer.join();
  EXPECT_EQ(store.Snapshot().State.Grains, 200u);
}

}  // namespace
}  // namespace lumetta::playback
