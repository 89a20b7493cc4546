/*
 * Exercises the two in-memory stores of playback and the sinks that feed one of them. Unit
 * statuses go into the status store through Observe and come back through Snapshot or SnapshotAll.
 * Frames go into the media store either directly or through a statistics sink, which records a
 * frame and then forwards it. Time-based figures run on a fake clock that moves only when a test
 * advances it, so rates and intervals can be compared exactly. The last test runs writers and a
 * reader on several threads and checks that a snapshot is consistent in itself.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "fakes.hpp"
#include "playback/context_values.hpp"
#include "playback/media_stats.hpp"
#include "playback/stats_sinks.hpp"
#include "playback/status_store.hpp"

namespace lumetta::playback {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Builds a status whose feed is the same unless a test passes another UUID, so two statuses made
// with the defaults differ just in unit, generation and state. That matters to the store, which
// treats a change of feed or of generation as a break with what it held before.
Status st(Unit unit, std::uint64_t generation, State state = StatePlaying, std::string uuid = "u") {
  Status s;
  s.Unit = unit;
  s.Generation = generation;
  s.State = state;
  s.Feed = FeedConfig{"/d", std::move(uuid), true};
  return s;
}

// The highest generation seen is the reference for the three units together, not for one unit
// alone. A lower one is dropped, an equal one replaces the status of its own unit, and a higher
// one clears the other units as well.
TEST(StatusStoreTest, GenerationRules) {
  auto store = NewStatusStore();
  store->Observe(st(UnitVideo, 3));
  store->Observe(st(UnitAudio, 3, StateConnecting));
  store->Observe(st(UnitVideo, 2, StateFailed));  // older runtime: dropped
  auto snap = store->SnapshotAll();
  EXPECT_EQ(snap.Generation, 3u);
  ASSERT_TRUE(snap.HasVideo);
  EXPECT_EQ(snap.Video.State, StatePlaying);
  EXPECT_TRUE(snap.HasAudio);

  store->Observe(st(UnitSync, 4, StateConnecting));  // newer runtime: the generation-3 statuses vanish
  snap = store->SnapshotAll();
  EXPECT_EQ(snap.Generation, 4u);
  EXPECT_FALSE(snap.HasVideo);
  EXPECT_FALSE(snap.HasAudio);
  ASSERT_TRUE(snap.HasSync);
  EXPECT_EQ(snap.Sync.State, StateConnecting);
  EXPECT_FALSE(store->Snapshot(UnitVideo).has_value());

  store->Observe(st(UnitSync, 4, StatePlaying));  // same generation: replaces
  EXPECT_EQ(store->Snapshot(UnitSync)->State, StatePlaying);
  // No audio status is held at this point, yet generation 3 is still refused: the comparison is
  // with the store's generation 4, not with an earlier status of the same unit.
  store->Observe(st(UnitAudio, 3));
  EXPECT_FALSE(store->Snapshot(UnitAudio).has_value());
}

// An empty store stands at generation 0, so a status with generation 0 is not older and is kept.
// Once audio reports generation 1, the held video status goes, and the next one with generation 0
// is dropped.
TEST(StatusStoreTest, GenerationZeroOnlyUntilAHigherOneIsSeen) {
  auto store = NewStatusStore();
  store->Observe(st(UnitVideo, 0));
  EXPECT_TRUE(store->Snapshot(UnitVideo).has_value());
  store->Observe(st(UnitAudio, 1));
  store->Observe(st(UnitVideo, 0));
  EXPECT_FALSE(store->Snapshot(UnitVideo).has_value());
  // Unsigned comparison: the highest generation stays the reference.
  store->Observe(st(UnitVideo, ~std::uint64_t{0}));
  // The reference is now 18446744073709551615. Read as a signed number it would be -1, and
  // generation 1 would wrongly count as newer.
  store->Observe(st(UnitAudio, 1));
  EXPECT_FALSE(store->Snapshot(UnitAudio).has_value());
  EXPECT_EQ(store->SnapshotAll().Generation, ~std::uint64_t{0});
}

// Readers tell an absent unit from an idle one by the Has flags or by the empty optional, because
// the placeholder status in SnapshotAll is also StateIdle with attempt 0.
TEST(StatusStoreTest, AbsentUnitsAreZeroAndFlaggedMissing) {
  auto store = NewStatusStore();
  EXPECT_FALSE(store->Snapshot(UnitSync).has_value());
  auto snap = store->SnapshotAll();
  EXPECT_EQ(snap.Generation, 0u);
  EXPECT_FALSE(snap.HasVideo || snap.HasAudio || snap.HasSync);
  EXPECT_EQ(snap.Video.State, StateIdle);
  EXPECT_EQ(snap.Video.Attempt, 0);
  EXPECT_EQ(snap.Video.Feed, FeedConfig{});
  EXPECT_FALSE(snap.Video.Err);

  Status withErr = st(UnitVideo, 1, StateFailed);
  withErr.Err = base::NewError("boom");
  withErr.Attempt = 3;
  store->Observe(withErr);
  auto got = store->Snapshot(UnitVideo);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Attempt, 3);
  EXPECT_TRUE(got->Err.SameAs(withErr.Err));
}

// With the default failed count of 0 and a null err, this is the report a worker sends when a new
// attempt begins. A failure report passes both the count and the reason. A null err leaves
// Status::Err unset, which differs from an error with empty text.
Status report(State state, std::int64_t attempt, std::int64_t failed = 0, const char* err = nullptr,
              std::string uuid = "u", std::uint64_t generation = 1) {
  Status s = st(UnitVideo, generation, state, std::move(uuid));
  s.Attempt = attempt;
  s.FailedAttempts = failed;
  if (err) s.Err = base::NewError(err);
  return s;
}

// A worker reports a new attempt as reconnecting with no reason; what is shown meanwhile is still
// why the feed reconnects.
TEST(StatusStoreTest, ANewAttemptKeepsTheReasonOfTheFailureBeforeIt) {
  // One sequence of reports and the single video status the store should show after the last of
  // them.
  struct Case {
    const char* name;
    std::vector<Status> reports;
    State state;
    std::int64_t attempt, failed;
    std::string err;  // empty: none
  };
  // The first case shows the rule: the second report carries 1 failure and its reason, the third
  // carries 0 and none, and the store still shows 1 and that reason. The carry-over needs a
  // reconnecting status before and after, the same feed and the same generation. The other cases
  // break one of these conditions or bring a newer reason, which replaces the kept one.
  const Case cases[] = {
      {"the attempt after a failure",
       {report(StatePlaying, 1), report(StateReconnecting, 2, 1, "no video data for 2s"),
        report(StateReconnecting, 2)},
       StateReconnecting,
       2,
       1,
       "no video data for 2s"},
      {"later attempts keep the latest reason",
       {report(StateReconnecting, 2, 1, "flow not found"), report(StateReconnecting, 2),
        report(StateReconnecting, 3, 2, "flow file truncated"), report(StateReconnecting, 3)},
       StateReconnecting,
       3,
       2,
       "flow file truncated"},
      {"playing again clears it",
       {report(StateReconnecting, 2, 1, "flow not found"), report(StateReconnecting, 2),
        report(StatePlaying, 2)},
       StatePlaying,
       2,
       0,
       ""},
      {"giving up reports its own error",
       {report(StateReconnecting, 2, 1, "flow not found"), report(StateReconnecting, 2),
        report(StateFailed, 2, 2, "gave up")},
       StateFailed,
       2,
       2,
       "gave up"},
      {"stopping clears it",
       {report(StateReconnecting, 2, 1, "flow not found"), report(StateStopping, 0)},
       StateStopping,
       0,
       0,
       ""},
      {"another flow's attempt is not this failure's",
       {report(StateReconnecting, 2, 1, "flow not found"), report(StateReconnecting, 1, 0, nullptr, "other")},
       StateReconnecting,
       1,
       0,
       ""},
      {"a newer runtime starts afresh",
       {report(StateReconnecting, 2, 1, "flow not found"), report(StateReconnecting, 2, 0, nullptr, "u", 2)},
       StateReconnecting,
       2,
       0,
       ""},
      {"no failure before it",
       {report(StateConnecting, 1), report(StateReconnecting, 2)},
       StateReconnecting,
       2,
       0,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store for each case, since a reason left by the previous case could be carried into
    // this one.
    auto store = NewStatusStore();
    for (const Status& r : c.reports) store->Observe(r);
    const std::optional<Status> got = store->Snapshot(UnitVideo);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->State, c.state);
    EXPECT_EQ(got->Attempt, c.attempt);
    EXPECT_EQ(got->FailedAttempts, c.failed);
    // A missing error is mapped to the empty string, so one comparison covers both whether there
    // is an error and what it says.
    EXPECT_EQ(got->Err ? got->Err.Text() : std::string(), c.err);
  }
}

// The label is derived from the index, so a reader can tell whether both came from the same frame;
// the concurrency test depends on this. The rate is passed on unchecked, which lets tests hand in
// zero or negative denominators.
VideoFrame videoAt(std::uint64_t index, std::int64_t num = 50, std::int64_t den = 1, bool invalid = false) {
  VideoFrame f = vframe(index);
  f.Label = "cam " + std::to_string(index);
  f.Width = 1920;
  f.Height = 1080;
  f.Stride = 5120;
  f.Size = 5120 * 1080;
  f.FrameRateNumerator = num;
  f.FrameRateDenominator = den;
  f.Invalid = invalid;
  return f;
}

// The declared rate is replaced only by a usable fraction, while the index, the interval and the
// invalid count move on with each frame here, invalid ones included.
TEST(MediaStatsStoreTest, VideoGeometryRateAndFrameInterval) {
  base::FakeClock clock;  // starts at the zero time point: the first frame still counts as an arrival
  auto store = NewMediaStatsStore(clock);
  EXPECT_FALSE(store->Snapshot().Video.Available);

  // 30000/1001 is about 29.97, so the rate has to be kept as a floating-point quotient; integer
  // division would give 29.
  store->ObserveVideo(videoAt(7, 30000, 1001));
  auto v = store->Snapshot().Video;
  EXPECT_TRUE(v.Available);
  EXPECT_EQ(v.Label, "cam 7");
  EXPECT_EQ(v.Index, 7u);
  EXPECT_EQ(v.Width, 1920u);
  EXPECT_EQ(v.Height, 1080u);
  EXPECT_EQ(v.Stride, 5120u);
  EXPECT_EQ(v.PayloadSize, 5120u * 1080u);
  EXPECT_DOUBLE_EQ(v.DeclaredFPS, 30000.0 / 1001.0);
  EXPECT_EQ(v.FrameDT, 0ns);  // one frame alone

  clock.Advance(40ms);
  store->ObserveVideo(videoAt(8, 25, 0, true));  // denominator 0 keeps the declared rate
  v = store->Snapshot().Video;
  EXPECT_EQ(v.FrameDT, 40ms);
  EXPECT_DOUBLE_EQ(v.DeclaredFPS, 30000.0 / 1001.0);
  EXPECT_EQ(v.Invalid, 1u);
  EXPECT_EQ(v.Index, 8u);

  clock.Advance(15ms);
  // A negative denominator is treated like zero: the rate from frame 7 survives. The interval is
  // 15 ms, measured from frame 8 and not from the start.
  store->ObserveVideo(videoAt(9, 50, -1, true));
  v = store->Snapshot().Video;
  EXPECT_EQ(v.FrameDT, 15ms);
  EXPECT_DOUBLE_EQ(v.DeclaredFPS, 30000.0 / 1001.0);
  EXPECT_EQ(v.Invalid, 2u);
}

// The received rate is the number of frames in a window divided by the time the window lasted. It
// is published when a frame arrives at least one second after the window began, so until then it
// reads 0.
TEST(MediaStatsStoreTest, ReceivedFPSWindows) {
  base::FakeClock clock;
  auto store = NewMediaStatsStore(clock);
  // 25 frame intervals of 40 ms: the first window counts 26 frames over 1 s.
  store->ObserveVideo(videoAt(0));
  // Frame 24 arrives at 24 x 40 = 960 ms, still short of a second.
  for (int i = 1; i <= 24; ++i) {
    clock.Advance(40ms);
    store->ObserveVideo(videoAt(i));
    EXPECT_EQ(store->Snapshot().Video.ReceivedFPS, 0.0) << "before the first second, frame " << i;
  }
  // This frame arrives at exactly 1000 ms and closes the window. Frames 0 to 25 are 26 frames,
  // hence 26.0: the first window also counts the frame that opened it.
  clock.Advance(40ms);
  store->ObserveVideo(videoAt(25));
  EXPECT_DOUBLE_EQ(store->Snapshot().Video.ReceivedFPS, 26.0);

  // The next window starts at 0 at the closing frame: 25 frames over 25 intervals.
  for (int i = 26; i <= 50; ++i) {
    clock.Advance(40ms);
    store->ObserveVideo(videoAt(i));
  }
  // Frame 25 was counted in the window it closed, so it is not counted again here: frames 26 to 50
  // are 25 frames in 1 s.
  EXPECT_DOUBLE_EQ(store->Snapshot().Video.ReceivedFPS, 25.0);

  // A window that runs long: 10 frames over 2 s.
  for (int i = 51; i <= 60; ++i) {
    // At 200 ms apart the frames come five to the second, so dividing by the elapsed time gives 5,
    // where a bare frame count could give another figure.
    clock.Advance(200ms);
    store->ObserveVideo(videoAt(i));
  }
  EXPECT_DOUBLE_EQ(store->Snapshot().Video.ReceivedFPS, 5.0);
  // Frames stop: the last value stays.
  clock.Advance(10s);
  // The rate is worked out when a frame is observed, not when a snapshot is read, so silence alone
  // does not bring it down. A reader can't detect a stalled feed from this value.
  EXPECT_DOUBLE_EQ(store->Snapshot().Video.ReceivedFPS, 5.0);
}

// Leaves the rate fraction unchecked, like videoAt, so 0/0 can stand for a batch that declares no
// rate. The duration expected from the store is count x den / num seconds.
AudioFrame batch(std::uint64_t index, std::uint64_t count, std::int64_t num, std::int64_t den) {
  AudioFrame a = aframe(index);
  a.Label = "mic";
  a.SampleCount = count;
  a.Channels = 2;
  a.SampleRateNumerator = num;
  a.SampleRateDenominator = den;
  return a;
}

// Like the video rate, the sample rate is kept when a batch brings no usable one, and the duration
// is then computed with the kept rate. Fractions of a nanosecond are cut off, not rounded.
TEST(MediaStatsStoreTest, AudioRateAndBatchDuration) {
  base::FakeClock clock;
  auto store = NewMediaStatsStore(clock);
  store->ObserveAudio(batch(100, 480, 0, 0));  // no rate yet: no duration
  auto a = store->Snapshot().Audio;
  EXPECT_TRUE(a.Available);
  EXPECT_EQ(a.SampleRateHz, 0.0);
  EXPECT_EQ(a.BatchDuration, 0ns);

  // 1024 / 48000 s is 21.333333... ms, which gives 21333333 ns after truncation.
  store->ObserveAudio(batch(580, 1024, 48000, 1));
  a = store->Snapshot().Audio;
  EXPECT_EQ(a.Label, "mic");
  EXPECT_EQ(a.Index, 580u);
  EXPECT_EQ(a.Channels, 2u);
  EXPECT_EQ(a.SampleCount, 1024u);
  EXPECT_DOUBLE_EQ(a.SampleRateHz, 48000.0);
  EXPECT_EQ(a.BatchDuration, 21333333ns);

  // 441 samples at the kept 48000 Hz last 9.1875 ms. Had the 44100 been taken despite its zero
  // denominator, the result would be 10 ms.
  store->ObserveAudio(batch(1604, 441, 44100, 0));  // the kept 48 kHz rate still applies
  a = store->Snapshot().Audio;
  EXPECT_DOUBLE_EQ(a.SampleRateHz, 48000.0);
  EXPECT_EQ(a.BatchDuration, 9187500ns);

  // 96000/2 is again 48000 Hz, so one sample lasts 1/48000 s. Ignoring the denominator would halve
  // the duration.
  store->ObserveAudio(batch(0, 1, 96000, 2));
  EXPECT_EQ(store->Snapshot().Audio.BatchDuration, 20833ns);  // 20833.33 truncated

  // A batch far longer than 64-bit nanoseconds can hold saturates instead of wrapping.
  store->ObserveAudio(batch(0, ~std::uint64_t{0}, 1, 1000000));
  // The rate is one sample per million seconds, so 2^64 - 1 samples last about 1.8e25 s, while a
  // signed 64-bit count of nanoseconds ends near 9.2e9 s.
  EXPECT_EQ(store->Snapshot().Audio.BatchDuration, base::Duration::max());
}

// Figures belong to a source, meaning domain and UUID. Frames of the same source accumulate, and
// the first frame of another one resets rate, interval, invalid count and window before it is
// counted itself.
TEST(MediaStatsStoreTest, AnotherFeedsFirstFrameClearsWhatWasMeasuredOnThePrevious) {
  base::FakeClock clock;
  auto store = NewMediaStatsStore(clock);
  const FeedConfig a{"/dev/shm/mxl", "a", true}, b{"/dev/shm/mxl", "b", true};
  // The clock advances after the observation, so frame 25 arrives at 1000 ms and closes the first
  // window with 26 frames. One frame, number 3, is invalid.
  for (int i = 0; i <= 25; ++i) {
    store->ObserveVideo(videoAt(i, 25, 1, i == 3), a);
    store->ObserveAudio(batch(i * 480, 480, 48000, 1), a);
    clock.Advance(40ms);
  }
  VideoMediaStats v = store->Snapshot().Video;
  ASSERT_DOUBLE_EQ(v.ReceivedFPS, 26.0);
  ASSERT_EQ(v.Invalid, 1u);
  EXPECT_EQ(v.Source, (FeedConfig{a.Domain, a.UUID, false})) << "Active is not part of a source";

  // The same feed again (after a stop and resume) keeps counting.
  store->ObserveVideo(videoAt(40, 25, 1, true), FeedConfig{a.Domain, a.UUID, false});
  EXPECT_EQ(store->Snapshot().Video.Invalid, 2u);

  // Another feed: its first frame starts from nothing; its rate and interval are its own.
  clock.Advance(5s);
  // The 0/0 rate is deliberate: it makes the store fall back on a kept rate, and a leftover 25
  // from feed a would show up.
  VideoFrame first = videoAt(7, 0, 0);
  first.Label = "other";
  store->ObserveVideo(first, b);
  v = store->Snapshot().Video;
  EXPECT_TRUE(v.Available);
  EXPECT_EQ(v.Label, "other");
  EXPECT_EQ(v.Source.UUID, "b");
  EXPECT_EQ(v.DeclaredFPS, 0.0) << "the previous flow's rate is not this one's";
  EXPECT_EQ(v.ReceivedFPS, 0.0);
  EXPECT_EQ(v.FrameDT, 0ns) << "no interval across two feeds";
  EXPECT_EQ(v.Invalid, 0u);
  // Frame 7 opened the window and frame 32 closes it 25 x 40 ms = 1 s later, again 26 frames.
  // Frame 33 already belongs to the next window and leaves the published rate alone.
  for (int i = 8; i <= 33; ++i) {
    clock.Advance(40ms);
    store->ObserveVideo(videoAt(i), b);
  }
  EXPECT_DOUBLE_EQ(store->Snapshot().Video.ReceivedFPS, 26.0) << "a fresh first window";

  // Without the reset, 1024 samples at the kept 48 kHz would show as 21333333 ns.
  AudioFrame noRate = batch(3, 1024, 0, 0);
  store->ObserveAudio(noRate, b);
  const AudioMediaStats au = store->Snapshot().Audio;
  EXPECT_EQ(au.Source.UUID, "b");
  EXPECT_EQ(au.SampleRateHz, 0.0);
  EXPECT_EQ(au.BatchDuration, 0ns) << "not computed with the previous flow's 48 kHz";

  // MeasuredOn compares domain and UUID, so the same UUID under another domain is another source.
  // An empty source matches whatever feed is asked about.
  EXPECT_TRUE(MeasuredOn(au.Source, b));
  EXPECT_FALSE(MeasuredOn(au.Source, a));
  EXPECT_FALSE(MeasuredOn(au.Source, FeedConfig{"/dev/shm/other", "b", true}));
  EXPECT_TRUE(MeasuredOn(FeedConfig{}, a)) << "figures of an unknown source are not hidden";
}

// The statistics sinks learn the feed from the token, since a frame does not say where it came
// from. Video and audio use separate token values, so each store entry shows its own UUID.
TEST(StatsSinkTest, RecordsTheFeedTheWorkersTokenCarries) {
  base::FakeClock clock;
  auto store = NewMediaStatsStore(clock);
  VideoStatsSink vs(store, std::make_shared<FakeVideoSink>());
  AudioStatsSink as(store, std::make_shared<FakeAudioSink>());
  const FeedConfig v{"/d", "v", true}, a{"/d", "a", true};
  // An error converts to true, so EXPECT_FALSE here means that the sink accepted the frame.
  EXPECT_FALSE(vs.ConsumeVideo(withVideoSource(base::Token(), v), videoAt(1)));
  EXPECT_FALSE(as.ConsumeAudio(withAudioSource(base::Token(), a), batch(1, 480, 48000, 1)));
  EXPECT_EQ(store->Snapshot().Video.Source.UUID, "v");
  EXPECT_EQ(store->Snapshot().Audio.Source.UUID, "a");
}

// The record is made first, so a frame refused downstream still shows in the statistics, and the
// downstream error comes back unchanged.
TEST(StatsSinkTest, CountsBeforeForwardingWhateverTheAnswer) {
  base::FakeClock clock;
  auto store = NewMediaStatsStore(clock);
  auto videoDown = std::make_shared<FakeVideoSink>();
  base::Error refused = base::NewError("refused");
  // The key is the number of the call, not the frame index: the second call is refused. The audio
  // sink below refuses its first call, which carries batch 9.
  videoDown->failOn[2] = refused;
  VideoStatsSink vs(store, videoDown);
  EXPECT_FALSE(vs.ConsumeVideo(base::Token(), videoAt(1)));
  EXPECT_TRUE(vs.ConsumeVideo(base::Token(), videoAt(2)).SameAs(refused));
  EXPECT_EQ(store->Snapshot().Video.Index, 2u);
  EXPECT_EQ(videoDown->calls, 2);

  auto audioDown = std::make_shared<FakeAudioSink>();
  audioDown->failOn[1] = refused;
  AudioStatsSink as{store, audioDown};
  // The copy shares the store and the downstream sink with the original, which is why its batch
  // appears in the same store.
  AudioStatsSink copy = as;  // small values, copied freely
  EXPECT_TRUE(copy.ConsumeAudio(base::Token(), batch(9, 480, 48000, 1)).SameAs(refused));
  EXPECT_EQ(store->Snapshot().Audio.Index, 9u);

  // Without a store the frame is simply forwarded.
  VideoStatsSink bare(nullptr, videoDown);
  EXPECT_FALSE(bare.ConsumeVideo(base::Token(), videoAt(3)));
  EXPECT_EQ(videoDown->calls, 3);
  // Without a downstream sink the frame is recorded and refused.
  VideoStatsSink dangling(store, nullptr);
  // Recording comes before the check for a downstream sink, so frame 4 is in the store although
  // the call returns an error.
  EXPECT_TRUE(dangling.ConsumeVideo(base::Token(), videoAt(4)).SameAs(ErrStatsSinkWithoutSink));
  EXPECT_EQ(store->Snapshot().Video.Index, 4u);
}

// Two status writers contend for the generation, two media writers fill separate halves of the
// other store, and a reader compares fields that have to belong together. A snapshot that mixed
// two updates would break one of the comparisons.
TEST(StoresConcurrencyTest, WritersAndReadersOnSeveralThreads) {
  auto statuses = NewStatusStore();
  auto media = NewMediaStatsStore();  // the system clock
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    // Integer division gives runs of equal generations, from 0 up to 200. The writers overtake
    // each other, so the store meets older, equal and newer statuses in changing order.
    for (std::uint64_t g = 1; g <= 2000; ++g) statuses->Observe(st(UnitVideo, g / 10));
  });
  threads.emplace_back([&] {
    for (std::uint64_t g = 1; g <= 2000; ++g) statuses->Observe(st(UnitAudio, g / 10));
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) media->ObserveVideo(videoAt(i));
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 2000; ++i) media->ObserveAudio(batch(i, 480, 48000, 1));
  });
  std::thread reader([&] {
    while (!stop.load()) {
      auto s = statuses->SnapshotAll();
      if (s.HasVideo) {
        // Both values come from one SnapshotAll call. A status left over from an older generation,
        // or a generation read at another moment, would make them differ.
        EXPECT_EQ(s.Video.Generation, s.Generation);
      }
      if (s.HasAudio) {
        EXPECT_EQ(s.Audio.Generation, s.Generation);
      }
      auto m = media->Snapshot();
      if (m.Video.Available) {
        // Label and index are written for one frame, so a half-finished update would pair the
        // label of one frame with the index of another.
        EXPECT_EQ(m.Video.Label, "cam " + std::to_string(m.Video.Index));
      }
    }
  });
  // The writers are joined first, so the reader overlaps their whole run. The reader loops until
  // stop is set, so joining it before that would hang.
  for (auto& t : threads) t.join();
  stop = true;
  reader.join();
  // 2000 / 10 is 200. Whichever status writer finishes last, the highest generation stays.
  EXPECT_EQ(statuses->SnapshotAll().Generation, 200u);
  EXPECT_EQ(media->Snapshot().Video.Index, 1999u);
}

}  // namespace
}  // namespace lumetta::playback
