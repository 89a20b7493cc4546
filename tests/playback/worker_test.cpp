/*
 * Exercises the video, audio and sync workers, the retry loop beneath them and the chain from
 * worker to frame consumer. A worker opens a reader through its factory, reads frames, passes them
 * to its sinks and reports its progress to an observer; after a failure it waits and tries again
 * until the policy, the decider, a sink error or the token ends the run. Scripted fakes decide
 * what each open and read yields and log the calls in order. The tests compare that log and the
 * full list of reported statuses.
 */
#include <algorithm>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "fakes.hpp"
#include "playback/audio_worker.hpp"
#include "playback/context_values.hpp"
#include "playback/media_stats.hpp"
#include "playback/retry.hpp"
#include "playback/sink_errors.hpp"
#include "playback/stats_sinks.hpp"
#include "playback/sync_worker.hpp"
#include "playback/video_bridge.hpp"
#include "playback/video_worker.hpp"
#include "playback/worker_run.hpp"

namespace lumetta::playback {
namespace {

using namespace testing;
using namespace std::chrono_literals;

const FeedConfig kVideo{"/dev/shm/mxl", "5fbec3b1-1b0f-417d-9059-8b94a47197ed", true};
const FeedConfig kAudio{"/dev/shm/mxl", "b3bb5be7-9fe9-4324-a5bb-4c70e1084449", true};
// The fields are maximum attempts, first delay and longest delay. With 0 attempts the policy sets
// no limit, so a run under it ends through a refused error, a sink error or the token. The delay
// doubles from 500 ms with each failure in a row.
const RetryPolicy kPolicy{0, 500ms, 5s};

// Gives the empty string for no error, so success and failure can be compared as plain text.
std::string textOf(const base::Error& e) {
  return e ? e.Text() : "";
}

// ---- constructors ----

TEST(WorkerConstructorTest, VideoChecksInOrder) {
  // Each refused case also has its later arguments wrong where it can, so the error text shows
  // which check comes first, not merely that the arguments were refused.
  auto f = std::make_shared<FakeVideoFactory>();
  auto s = std::make_shared<FakeVideoSink>();
  const RetryPolicy bad{-1, 500ms, 5s};
  struct Case {
    std::shared_ptr<VideoReaderFactory> f;
    std::shared_ptr<VideoSink> s;
    RetryPolicy p;
    retryDecider d;
    std::string want;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, bad, nullptr, "video reader factory is required"},
      {f, nullptr, bad, nullptr, "video sink is required"},
      {f, s, bad, nullptr, "video decider is required"},
      {f, s, bad, retryAll(), "validate video retry policy: max attempts cannot be negative"},
      {f, s, kPolicy, retryAll(), ""},
  };
  for (const Case& c : cases) {
    // The result holds either a worker or an error, and reading the error of a successful result
    // is avoided by testing it first. The last case, with nothing wrong, expects the empty string.
    auto w = NewVideoWorker(c.f, c.s, c.p, c.d, nullptr);
    EXPECT_EQ(w ? "" : w.error().Text(), c.want);
  }
}

TEST(WorkerConstructorTest, AudioChecksInOrder) {
  auto f = std::make_shared<FakeAudioFactory>();
  auto s = std::make_shared<FakeAudioSink>();
  // A first delay of zero is refused because the retry loop would then spin without a pause. The
  // policy is passed from the start but comes to light only after the other arguments are present.
  const RetryPolicy bad{0, 0ns, 5s};
  EXPECT_EQ(NewAudioWorker(nullptr, nullptr, bad, nullptr, nullptr).error().Text(),
            "audio reader factory is required");
  EXPECT_EQ(NewAudioWorker(f, nullptr, bad, nullptr, nullptr).error().Text(), "audio sink is required");
  EXPECT_EQ(NewAudioWorker(f, s, bad, nullptr, nullptr).error().Text(), "audio decider is required");
  auto w = NewAudioWorker(f, s, bad, retryAll(), nullptr);
  EXPECT_EQ(w.error().Text(), "validate audio retry policy: retry delay must be positive");
  // The text is wrapped with the name of the worker, yet the underlying error can still be
  // identified through it.
  EXPECT_TRUE(base::Is(w.error(), ErrNonPositiveRetryDelay));
  EXPECT_TRUE(NewAudioWorker(f, s, kPolicy, retryAll(), nullptr).has_value());
}

// The order differs from the other two constructors: here the policy is validated before the
// decider is looked at. Sharing one check routine among the three would change which error is
// reported.
TEST(WorkerConstructorTest, SyncChecksRetryPolicyBeforeDecider) {
  auto f = std::make_shared<FakeSyncFactory>();
  auto vs = std::make_shared<FakeVideoSink>();
  auto as = std::make_shared<FakeAudioSink>();
  // The first delay of 2 s exceeds the longest one of 1 s, a fault of the pair, since either value
  // alone is acceptable.
  const RetryPolicy bad{0, 2s, 1s};
  EXPECT_EQ(NewSyncWorker(nullptr, nullptr, nullptr, bad, nullptr, nullptr).error().Text(),
            "sync reader factory is required");
  EXPECT_EQ(NewSyncWorker(f, nullptr, nullptr, bad, nullptr, nullptr).error().Text(),
            "sync video sink is required");
  EXPECT_EQ(NewSyncWorker(f, vs, nullptr, bad, nullptr, nullptr).error().Text(),
            "sync audio sink is required");
  EXPECT_EQ(NewSyncWorker(f, vs, as, bad, nullptr, nullptr).error().Text(),
            "validate sync retry policy: maximum retry delay cannot be less than initial retry delay");
  EXPECT_EQ(NewSyncWorker(f, vs, as, kPolicy, nullptr, nullptr).error().Text(),
            "sync retry decider is required");
  EXPECT_TRUE(NewSyncWorker(f, vs, as, kPolicy, retryAll(), nullptr).has_value());
}

// ---- feed checks ----

TEST(WorkerRunTest, FeedChecksReturnAtOnceWithoutStatus) {
  // A feed that cannot be played is a mistake of the caller, not a failed attempt, so Run returns
  // before it reports StateConnecting and before a factory is asked for a reader. An observer
  // therefore sees nothing of such a run.
  StatusRecorder rec;
  auto vf = std::make_shared<FakeVideoFactory>();
  auto af = std::make_shared<FakeAudioFactory>();
  auto sf = std::make_shared<FakeSyncFactory>();
  auto vw = *NewVideoWorker(vf, std::make_shared<FakeVideoSink>(), kPolicy, retryAll(), rec.observer());
  auto aw = *NewAudioWorker(af, std::make_shared<FakeAudioSink>(), kPolicy, retryAll(), rec.observer());
  auto sw = *NewSyncWorker(sf, std::make_shared<FakeVideoSink>(), std::make_shared<FakeAudioSink>(), kPolicy,
                           retryAll(), rec.observer());
  const FeedConfig noDomain{"", "u", true};
  const FeedConfig inactive{"/d", "u", false};

  EXPECT_EQ(textOf(vw->Run(base::Token(), noDomain)),
            "validate video config: feed domain is required when its UUID is configured");
  EXPECT_EQ(textOf(vw->Run(base::Token(), inactive)), "video feed is not active");
  EXPECT_EQ(textOf(aw->Run(base::Token(), FeedConfig{"", "", true})),
            "validate audio config: feed cannot be active without a UUID");
  EXPECT_EQ(textOf(aw->Run(base::Token(), inactive)), "audio feed is not active");
  // Both feeds are invalid here and the video one is reported, so it is checked first. The next
  // call gives a valid video feed to reach the audio check.
  EXPECT_EQ(textOf(sw->Run(base::Token(), noDomain, noDomain)),
            "validate sync video config: feed domain is required when its UUID is configured");
  EXPECT_EQ(textOf(sw->Run(base::Token(), kVideo, noDomain)),
            "validate sync audio config: feed domain is required when its UUID is configured");
  // One active feed is not enough for the sync worker: the text is the same whichever side is
  // inactive.
  EXPECT_EQ(textOf(sw->Run(base::Token(), kVideo, inactive)), "both sync feeds must be active");
  EXPECT_EQ(textOf(sw->Run(base::Token(), inactive, kAudio)), "both sync feeds must be active");

  EXPECT_TRUE(rec.all().empty());
  EXPECT_EQ(vf->core.log->opens + af->core.log->opens + sf->core.log->opens, 0);
}

// ---- the status sequences of the video worker ----

struct VideoHarness {
  explicit VideoHarness(std::vector<OpenStep<VideoFrame>> script, RetryPolicy policy = kPolicy,
                        retryDecider decide = retryAll())
      : factory(std::make_shared<FakeVideoFactory>(std::move(script))),
        sink(std::make_shared<FakeVideoSink>(factory->core.log)) {
    // The worker is made in the body because it needs the observer of rec and the function of
    // wait, and these members are constructed after the initialisers of factory and sink have run.
    worker = *NewVideoWorker(factory, sink, policy, std::move(decide), rec.observer(), wait.func());
  }
  // The declaration order matters. The sink is built with the log owned by the factory, so the
  // factory has to come first, and the worker comes last so that it is destroyed before the
  // recorder and the wait it calls.
  std::shared_ptr<FakeVideoFactory> factory;
  std::shared_ptr<FakeVideoSink> sink;
  StatusRecorder rec;
  FakeWait wait;
  std::shared_ptr<VideoWorker> worker;
};

// With a single attempt allowed, the first failure is the last: no reconnecting status is reported
// and no back-off begins.
TEST(VideoWorkerTest, MaxAttemptsOneFailsAfterTheFirstFailure) {
  base::Error boom = base::NewError("boom");
  VideoHarness h({OpenFails<VideoFrame>(boom)}, RetryPolicy{1, 500ms, 5s});
  base::Error err = h.worker->Run(base::Token(), kVideo);
  EXPECT_EQ(textOf(err), "open video: boom");
  EXPECT_TRUE(base::Is(err, boom));
  EXPECT_EQ(rows(h.rec.all()), (std::vector<StatusRow>{
                                   {StateConnecting, 1},
                                   {StateFailed, 1, 1, 0ns, "open video: boom"},
                               }));
  EXPECT_TRUE(h.wait.waits().empty());
}

// A retry shows as two reconnecting statuses. The first is sent before the wait and carries the
// failure count, the delay and the reason; the second is sent when the attempt begins and carries
// none of them. Both already bear the number of the coming attempt.
TEST(VideoWorkerTest, NeverPlayingFeedIsTriedMaxAttemptsTimes) {
  base::Error gone = base::NewError("flow not found");
  VideoHarness h({OpenFails<VideoFrame>(gone), OpenFails<VideoFrame>(gone), OpenFails<VideoFrame>(gone)},
                 RetryPolicy{3, 500ms, 5s});
  EXPECT_EQ(textOf(h.worker->Run(base::Token(), kVideo)), "open video: flow not found");
  const std::string e = "open video: flow not found";
  // The columns are state, attempt, failed attempts, delay and error text. After the third failure
  // the limit of 3 is reached, so the last row is a failure with no delay instead of a reconnect
  // to attempt 4.
  EXPECT_EQ(rows(h.rec.all()), (std::vector<StatusRow>{
                                   {StateConnecting, 1},
                                   {StateReconnecting, 2, 1, 500ms, e},
                                   {StateReconnecting, 2},
                                   {StateReconnecting, 3, 2, 1s, e},
                                   {StateReconnecting, 3},
                                   {StateFailed, 3, 3, 0ns, e},
                               }));
  EXPECT_EQ(h.wait.waits(), (std::vector<Duration>{500ms, 1s}));
  EXPECT_EQ(h.factory->core.log->opens, 3);
}

// The failure count, and with it the delay, starts again at 1 after an attempt that played, while
// the attempt number keeps rising. Playing means that a frame was accepted: attempt 4 opens a
// reader but yields no frame, so it counts as the second failure in a row.
TEST(VideoWorkerTest, FailureCountRestartsAfterAnAttemptThatPlayed) {
  base::Error stall = base::NewError("stalled");
  base::Error gone = base::NewError("gone");
  base::Error fatal = base::NewError("fatal");
  // Played then broke; failed without playing; played and broke again; then refused by the decider.
  VideoHarness h(
      {
          Opens<VideoFrame>({vframe(1), vframe(2), stall}),
          OpenFails<VideoFrame>(gone),
          Opens<VideoFrame>({vframe(3), stall}),
          Opens<VideoFrame>({stall}),
          OpenFails<VideoFrame>(fatal),
      },
      kPolicy, [&](const base::Error& err) { return !base::Is(err, fatal); });
  base::Error err = h.worker->Run(base::Token(), kVideo);
  EXPECT_TRUE(base::Is(err, fatal));
  // Delays follow the count: attempts 1 and 3 played, so their failures wait 500 ms, and the
  // failures of attempts 2 and 4 wait 1 s. The last error is refused by the decider although the
  // policy sets no limit.
  EXPECT_EQ(rows(h.rec.all()), (std::vector<StatusRow>{
                                   {StateConnecting, 1},
                                   {StatePlaying, 1},
                                   {StateReconnecting, 2, 1, 500ms, "read video: stalled"},
                                   {StateReconnecting, 2},
                                   {StateReconnecting, 3, 2, 1s, "open video: gone"},
                                   {StateReconnecting, 3},
                                   {StatePlaying, 3},
                                   {StateReconnecting, 4, 1, 500ms, "read video: stalled"},
                                   {StateReconnecting, 4},
                                   {StateReconnecting, 5, 2, 1s, "read video: stalled"},
                                   {StateReconnecting, 5},
                                   {StateFailed, 5, 3, 0ns, "open video: fatal"},
                               }));
  // Every opened reader was closed exactly once.
  EXPECT_EQ(h.factory->core.log->closes, 3);
}

// The decider would accept the error and the policy has no limit, yet the run ends: a sink failure
// is not handed to the retry decision. Opening the feed again could not help the side that
// consumes it.
TEST(VideoWorkerTest, SinkErrorFailsAtOnceWhateverThePolicy) {
  base::Error staging = base::NewError("staging failed");
  VideoHarness h({Opens<VideoFrame>({vframe(1), vframe(2)})});
  // The very first frame is refused, so the attempt does not count as playing and StatePlaying is
  // missing below.
  h.sink->failOn[1] = staging;
  base::Error err = h.worker->Run(base::Token(), kVideo);
  EXPECT_EQ(textOf(err), "consume video: staging failed");
  EXPECT_TRUE(base::Is(err, staging));
  // The wrapper type is what marks an error as coming from the sink, whatever its text says. It
  // keeps the original error inside.
  ASSERT_NE(base::As<videoSinkError>(err), nullptr);
  EXPECT_TRUE(base::As<videoSinkError>(err)->err.SameAs(staging));
  EXPECT_EQ(rows(h.rec.all()), (std::vector<StatusRow>{
                                   {StateConnecting, 1},
                                   {StateFailed, 1, 1, 0ns, "consume video: staging failed"},
                               }));
  EXPECT_EQ(h.factory->core.log->closes, 1);
}

// Two frames were accepted before the third was refused. The failure count is 1 because it counts
// failed attempts, not frames, and the playing status is sent once for the attempt rather than for
// each frame.
TEST(VideoWorkerTest, SinkErrorAfterPlayingCountsOneFailure) {
  base::Error staging = base::NewError("staging failed");
  VideoHarness h({Opens<VideoFrame>({vframe(1), vframe(2), vframe(3)})});
  h.sink->failOn[3] = staging;
  EXPECT_EQ(textOf(h.worker->Run(base::Token(), kVideo)), "consume video: staging failed");
  EXPECT_EQ(rows(h.rec.all()), (std::vector<StatusRow>{
                                   {StateConnecting, 1},
                                   {StatePlaying, 1},
                                   {StateFailed, 1, 1, 0ns, "consume video: staging failed"},
                               }));
}

// The reader is closed after a failed read as well, and a failure to close it does not hide the
// first cause. The texts are put on separate lines, reading error first, and both errors remain
// identifiable in the joined one.
TEST(VideoWorkerTest, ReadFailureAndCloseFailureAreJoined) {
  base::Error readErr = base::NewError("grain vanished");
  base::Error closeErr = base::NewError("unmap failed");
  VideoHarness h({Opens<VideoFrame>({readErr}, closeErr)}, RetryPolicy{1, 1s, 1s});
  base::Error err = h.worker->Run(base::Token(), kVideo);
  EXPECT_EQ(textOf(err), "read video: grain vanished\nclose video: unmap failed");
  EXPECT_TRUE(base::Is(err, readErr));
  EXPECT_TRUE(base::Is(err, closeErr));
}

TEST(VideoWorkerTest, CancelDuringBackOffStopsAfterTheReconnectingStatus) {
  base::Error gone = base::NewError("gone");
  VideoHarness h({OpenFails<VideoFrame>(gone)});
  // The first wait blocks until the token ends, which holds the worker inside the back-off.
  h.wait.blockFrom(1);
  auto [tok, cancel] = base::WithCancel(base::Token());
  auto result = std::async(std::launch::async, [&, tok = tok] { return h.worker->Run(tok, kVideo); });
  // Waiting for entry makes sure the reconnecting status has gone out before the cancel; without
  // this the run might stop earlier and report a shorter list.
  ASSERT_TRUE(h.wait.awaitEntered(1));
  cancel();
  base::Error err = result.get();
  EXPECT_TRUE(err.SameAs(base::ErrCanceled));
  // The status that announced attempt 2 stays in the list, but the attempt does not begin: no
  // second reconnecting row follows. Stopping and idle carry no attempt, count or reason.
  EXPECT_EQ(rows(h.rec.all()), (std::vector<StatusRow>{
                                   {StateConnecting, 1},
                                   {StateReconnecting, 2, 1, 500ms, "open video: gone"},
                                   {StateStopping},
                                   {StateIdle},
                               }));
}

// The blocked read ends with an error of its own once the token is cancelled. The worker returns
// the token's error instead and treats this as a stop, so there is no failed status and no
// back-off.
TEST(VideoWorkerTest, CancelDuringReadReportsTheTokensErrorNotTheReaders) {
  VideoHarness h({Opens<VideoFrame>({vframe(1), Block{}})});
  auto [tok, cancel] = base::WithCancel(base::Token());
  auto result = std::async(std::launch::async, [&, tok = tok] { return h.worker->Run(tok, kVideo); });
  // The playing status shows that frame 1 was accepted, so the cancel meets the worker at or just
  // before the blocking second read.
  ASSERT_TRUE(h.rec.awaitMatch([](const Status& s) { return s.State == StatePlaying; }));
  cancel();
  EXPECT_TRUE(result.get().SameAs(base::ErrCanceled));
  EXPECT_EQ(rows(h.rec.all()), (std::vector<StatusRow>{
                                   {StateConnecting, 1},
                                   {StatePlaying, 1},
                                   {StateStopping},
                                   {StateIdle},
                               }));
  EXPECT_EQ(h.factory->core.log->closes, 1);
  EXPECT_TRUE(h.wait.waits().empty());
}

TEST(VideoWorkerTest, StatusesCarryUnitGenerationAndFeed) {
  VideoHarness h({OpenFails<VideoFrame>(base::NewError("x")), OpenFails<VideoFrame>(base::NewError("x"))},
                 RetryPolicy{2, 1s, 1s});
  // The returned error is of no interest here; the run is made to fail twice so that connecting,
  // reconnecting and failed statuses are all produced.
  h.worker->Run(withGeneration(base::Token(), 5), kVideo);
  auto all = h.rec.all();
  ASSERT_EQ(all.size(), 4u);  // connecting, reconnecting twice, failed
  for (const Status& s : all) {
    EXPECT_EQ(s.Unit, UnitVideo);
    EXPECT_EQ(s.Generation, 5u);
    EXPECT_EQ(s.Feed, kVideo);
    // A worker for a single feed fills Feed and leaves the pair empty. The sync worker does the
    // opposite.
    EXPECT_EQ(s.Pair, SyncPairConfig{});
  }
}

// The source is put into the token before the reader is opened, so opening, reading and consuming
// can see it. The statistics sink and the bridge rely on that to tell which feed a frame belongs
// to.
TEST(VideoWorkerTest, TheWholeAttemptCarriesTheVideoSource) {
  VideoHarness h({Opens<VideoFrame>({vframe(1), base::NewError("end")})}, RetryPolicy{1, 1s, 1s});
  h.worker->Run(withGeneration(base::Token(), 3), kVideo);
  EXPECT_EQ(h.factory->feeds, (std::vector<FeedConfig>{kVideo}));
  EXPECT_EQ(h.factory->core.log->openVideoSources, (std::vector<FeedConfig>{kVideo}));
  EXPECT_EQ(h.factory->core.log->openGenerations, (std::vector<std::uint64_t>{3}));
  // Two reads happen, one for the frame and one that ends in the error, while the sink is called
  // once.
  EXPECT_EQ(h.factory->core.log->readVideoSources, (std::vector<FeedConfig>{kVideo, kVideo}));
  EXPECT_EQ(h.sink->sources, (std::vector<FeedConfig>{kVideo}));
}

TEST(VideoWorkerTest, AFactoryThatReturnsNoReaderIsAnOpenFailure) {
  struct NullFactory final : VideoReaderFactory {
    base::Result<std::unique_ptr<VideoReader>> OpenVideo(const base::Token&, const FeedConfig&) override {
      // This is a successful result holding a null pointer, which a check for an error alone would
      // let through. The worker has to test the pointer before its first read and turns the case
      // into an ordinary open failure.
      return std::unique_ptr<VideoReader>();
    }
  };
  StatusRecorder rec;
  auto w = *NewVideoWorker(std::make_shared<NullFactory>(), std::make_shared<FakeVideoSink>(),
                           RetryPolicy{1, 1s, 1s}, retryAll(), rec.observer());
  EXPECT_EQ(textOf(w->Run(base::Token(), kVideo)), "open video: video reader factory returned no reader");
}

// ---- audio and sync differences ----

TEST(AudioWorkerTest, SequenceTextsAndNoVideoSource) {
  // Audio goes through the same sequence with its own texts. Attempt 1 plays before it fails, so
  // its failure is number 1; attempt 2 fails to open and reaches the limit of 2.
  base::Error readErr = base::NewError("underrun");
  base::Error closeErr = base::NewError("close failed");
  auto factory = std::make_shared<FakeAudioFactory>(std::vector<OpenStep<AudioFrame>>{
      Opens<AudioFrame>({aframe(1), readErr}, closeErr),
      OpenFails<AudioFrame>(base::NewError("gone")),
  });
  auto sink = std::make_shared<FakeAudioSink>();
  StatusRecorder rec;
  FakeWait wait;
  auto w =
      *NewAudioWorker(factory, sink, RetryPolicy{2, 10ms, 40ms}, retryAll(), rec.observer(), wait.func());
  base::Error err = w->Run(withGeneration(base::Token(), 2), kAudio);
  EXPECT_EQ(textOf(err), "open audio: gone");
  EXPECT_EQ(rows(rec.all()),
            (std::vector<StatusRow>{
                {StateConnecting, 1},
                {StatePlaying, 1},
                {StateReconnecting, 2, 1, 10ms, "read audio: underrun\nclose audio: close failed"},
                {StateReconnecting, 2},
                {StateFailed, 2, 2, 0ns, "open audio: gone"},
            }));
  for (const Status& s : rec.all()) {
    EXPECT_EQ(s.Unit, UnitAudio);
    EXPECT_EQ(s.Generation, 2u);
    EXPECT_EQ(s.Feed, kAudio);
  }
  // Two attempts were opened, so two entries are expected, both empty: an audio token names no
  // video source, which keeps audio from being recorded under a video feed.
  EXPECT_EQ(factory->core.log->openVideoSources, (std::vector<FeedConfig>{FeedConfig{}, FeedConfig{}}));
  EXPECT_EQ(sink->sources, (std::vector<FeedConfig>{FeedConfig{}}));
}

// The policy sets no limit and the decider accepts everything, as in the video case, and the audio
// sink's error is final all the same.
TEST(AudioWorkerTest, SinkErrorIsNotRetried) {
  base::Error device = base::NewError("device lost");
  auto factory =
      std::make_shared<FakeAudioFactory>(std::vector<OpenStep<AudioFrame>>{Opens<AudioFrame>({aframe(1)})});
  auto sink = std::make_shared<FakeAudioSink>();
  sink->failOn[1] = device;
  StatusRecorder rec;
  auto w = *NewAudioWorker(factory, sink, kPolicy, retryAll(), rec.observer());
  base::Error err = w->Run(base::Token(), kAudio);
  EXPECT_EQ(textOf(err), "consume audio: device lost");
  ASSERT_NE(base::As<audioSinkError>(err), nullptr);
  EXPECT_EQ(rows(rec.all()), (std::vector<StatusRow>{
                                 {StateConnecting, 1},
                                 {StateFailed, 1, 1, 0ns, "consume audio: device lost"},
                             }));
}

// Every video frame takes one grain period of the fake clock, so the back-off is counted in frames.
class ClockedVideoSink final : public VideoSink {
 public:
  // Holds references and owns neither the sink nor the clock, so both must outlive it. The harness
  // below sees to that by declaring them earlier.
  ClockedVideoSink(VideoSink& sink, base::FakeClock& clock) : sink_(sink), clock_(clock) {}
  base::Error ConsumeVideo(const base::Token& token, const VideoFrame& frame) override {
    base::Error err = sink_.ConsumeVideo(token, frame);
    // The clock moves after the frame was passed on, even when it was refused. The sync worker
    // calls the audio sink before the video sink, so frame n reaches the audio side at (n - 1) x
    // 40 ms: frame 1 at 0 ms, frame 4 at 120 ms.
    clock_.Advance(40ms);
    return err;
  }

 private:
  VideoSink& sink_;
  base::FakeClock& clock_;
};

struct SyncHarness {
  // The factory and both sinks share one log, so the order of calls across them can be read from a
  // single list.
  explicit SyncHarness(std::vector<OpenStep<SyncFrame>> script, RetryPolicy policy = kPolicy)
      : factory(std::make_shared<FakeSyncFactory>(std::move(script))),
        videoSink(std::make_shared<FakeVideoSink>(factory->core.log)),
        clockedVideo(std::make_shared<ClockedVideoSink>(*videoSink, clock)),
        audioSink(std::make_shared<FakeAudioSink>(factory->core.log)) {
    // The worker gets the address of the fake clock, so the back-off of the audio device is
    // measured in the time the video sink spends, not in real time.
    worker = *NewSyncWorker(factory, clockedVideo, audioSink, policy, retryAll(), rec.observer(), wait.func(),
                            &clock);
  }
  // Declared first because clockedVideo takes a reference to it during construction. For the same
  // reason videoSink stands before clockedVideo, which refers to the object it points to.
  base::FakeClock clock;
  std::shared_ptr<FakeSyncFactory> factory;
  std::shared_ptr<FakeVideoSink> videoSink;
  std::shared_ptr<ClockedVideoSink> clockedVideo;
  std::shared_ptr<FakeAudioSink> audioSink;
  StatusRecorder rec;
  FakeWait wait;
  std::shared_ptr<SyncWorker> worker;
};

// Sound is queued before its picture is shown, frame by frame. The token keeps the two kinds
// apart: the video source is added just for the video sink call.
TEST(SyncWorkerTest, AudioGoesFirstThenVideoWithTheSource) {
  SyncHarness h({Opens<SyncFrame>({sframe(1), sframe(2), base::NewError("lost sync")})},
                RetryPolicy{1, 1s, 1s});
  base::Error err = h.worker->Run(withGeneration(base::Token(), 4), kVideo, kAudio);
  EXPECT_EQ(textOf(err), "read sync group: lost sync");
  EXPECT_EQ(h.factory->core.log->snapshot(),
            (std::vector<std::string>{"open", "audio:1", "video:1", "audio:2", "video:2", "close"}));
  EXPECT_EQ(h.factory->pairs, (std::vector<SyncPairConfig>{{kVideo, kAudio}}));
  // Only the video sink call carries the video source.
  EXPECT_EQ(h.factory->core.log->openVideoSources, (std::vector<FeedConfig>{FeedConfig{}}));
  EXPECT_EQ(h.videoSink->sources, (std::vector<FeedConfig>{kVideo, kVideo}));
  EXPECT_EQ(h.audioSink->sources, (std::vector<FeedConfig>{FeedConfig{}, FeedConfig{}}));
  EXPECT_EQ(rows(h.rec.all()), (std::vector<StatusRow>{
                                   {StateConnecting, 1},
                                   {StatePlaying, 1},
                                   {StateFailed, 1, 1, 0ns, "read sync group: lost sync"},
                               }));
  for (const Status& s : h.rec.all()) {
    EXPECT_EQ(s.Unit, UnitSync);
    EXPECT_EQ(s.Generation, 4u);
    EXPECT_EQ(s.Feed, FeedConfig{});
    EXPECT_EQ(s.Pair, (SyncPairConfig{kVideo, kAudio}));
  }
}

// A grain's audio in pieces: each piece goes to the sound as it comes, the picture right after the
// first, carrying when that first piece will be heard; the later pieces ask nothing of the picture.
TEST(SyncWorkerTest, EachPieceGoesToTheSoundAndThePictureFollowsTheFirst) {
  // A later piece of the same grain. HasPicture is false, and the video frame inside is mere
  // filler that must not reach the video sink.
  auto piece = [](std::uint64_t sample) {
    SyncFrame f{vframe(0), aframe(sample)};
    f.HasPicture = false;
    return f;
  };
  SyncHarness h({Opens<SyncFrame>(
                    {sframe(10), piece(11), piece(12), sframe(20), piece(21), base::NewError("lost sync")})},
                RetryPolicy{1, 1s, 1s});
  // Keeps the newest log entry at the moment the worker asks for the due time, which shows what
  // had already happened by then.
  std::vector<std::string> asked;
  const auto due = base::SteadyTime{} + 5s;
  // A second worker is built on the harness's parts because the harness does not pass on the
  // function that tells when the sound will be heard.
  auto w =
      *NewSyncWorker(h.factory, h.clockedVideo, h.audioSink, RetryPolicy{1, 1s, 1s}, retryAll(),
                     h.rec.observer(), h.wait.func(), &h.clock, [&]() -> std::optional<base::SteadyTime> {
                       asked.push_back(h.factory->core.log->snapshot().back());
                       return due;
                     });
  base::Error err = w->Run(base::Token(), kVideo, kAudio);
  EXPECT_EQ(textOf(err), "read sync group: lost sync");
  EXPECT_EQ(h.factory->core.log->snapshot(),
            (std::vector<std::string>{"open", "audio:10", "video:10", "audio:11", "audio:12", "audio:20",
                                      "video:20", "audio:21", "close"}));
  // Asked once per picture, right after its first piece was accepted.
  EXPECT_EQ(asked, (std::vector<std::string>{"audio:10", "audio:20"}));
  // Five frames were read, but just the two with a picture, 10 and 20, count here.
  ASSERT_EQ(h.videoSink->calls, 2);
}

// The order of audio first means that a refused sound stops the step before the picture. Nothing
// was accepted, so the attempt fails without having been reported as playing.
TEST(SyncWorkerTest, PlayingOnlyAfterTheAudioSinkAccepted) {
  base::Error audioErr = base::NewError("queue closed");
  SyncHarness h({Opens<SyncFrame>({sframe(1)})});
  h.audioSink->failOn[1] = audioErr;
  base::Error err = h.worker->Run(base::Token(), kVideo, kAudio);
  EXPECT_EQ(textOf(err), "consume audio: queue closed");
  EXPECT_EQ(h.videoSink->calls, 0) << "a step whose sound failed shows no picture";
  EXPECT_EQ(rows(h.rec.all()), (std::vector<StatusRow>{
                                   {StateConnecting, 1},
                                   {StateFailed, 1, 1, 0ns, "consume audio: queue closed"},
                               }));
}

// The audio sink has accepted its part when the video sink refuses, hence one audio call. The
// close error is joined to the sink error, which is still recognised by its type, so a single open
// shows that no retry followed.
TEST(SyncWorkerTest, VideoSinkErrorIsFinal) {
  base::Error staging = base::NewError("staging failed");
  SyncHarness h({Opens<SyncFrame>({sframe(1)}, base::NewError("close failed"))});
  h.videoSink->failOn[1] = staging;
  base::Error err = h.worker->Run(base::Token(), kVideo, kAudio);
  EXPECT_EQ(textOf(err), "consume video: staging failed\nclose sync group: close failed");
  EXPECT_NE(base::As<videoSinkError>(err), nullptr);
  EXPECT_EQ(h.audioSink->calls, 1);
  EXPECT_EQ(h.factory->core.log->opens, 1);
}

// A group that cannot be opened is retried like a single feed. The second attempt opens and then
// blocks in its first read, which keeps the run alive until the cancel.
TEST(SyncWorkerTest, OpenFailureIsRetried) {
  SyncHarness h({OpenFails<SyncFrame>(base::NewError("no group")), Opens<SyncFrame>({Block{}})});
  auto [tok, cancel] = base::WithCancel(base::Token());
  auto result = std::async(std::launch::async, [&, tok = tok] { return h.worker->Run(tok, kVideo, kAudio); });
  // The third status marks the start of attempt 2. Cancelling earlier could stop the run during
  // the back-off and drop that row.
  h.rec.awaitCount(3);
  cancel();
  EXPECT_TRUE(result.get().SameAs(base::ErrCanceled));
  EXPECT_EQ(rows(h.rec.all()), (std::vector<StatusRow>{
                                   {StateConnecting, 1},
                                   {StateReconnecting, 2, 1, 500ms, "open sync group: no group"},
                                   {StateReconnecting, 2},
                                   {StateStopping},
                                   {StateIdle},
                               }));
}

// ---- sync worker: an audio device that cannot be opened ----

struct AudioOutputRow {
  // The part of a status that concerns the audio device: its error and the time until it is tried
  // again. Failure count and feed error are left out, since these tests look at the device while
  // the feed itself plays.
  State state;
  std::int64_t attempt = 0;
  std::string audioErr;
  Duration audioRetryIn{0};
  // Comparing vectors of rows in the expectations needs this operator.
  bool operator==(const AudioOutputRow&) const = default;
};
// GoogleTest finds this overload by argument-dependent lookup, so a failed comparison prints
// readable rows instead of raw bytes.
void PrintTo(const AudioOutputRow& r, std::ostream* os) {
  *os << "{" << ToString(r.state) << " attempt=" << r.attempt << " audio=\"" << r.audioErr
      << "\" retryIn=" << std::chrono::duration_cast<std::chrono::milliseconds>(r.audioRetryIn).count()
      << "ms}";
}
std::vector<AudioOutputRow> audioOutputRows(const std::vector<Status>& statuses) {
  std::vector<AudioOutputRow> out;
  for (const Status& s : statuses)
    out.push_back({s.State, s.Attempt, textOf(s.AudioOutputErr), s.AudioOutputRetryIn});
  return out;
}

// Keeps the order of the log and drops opens, closes and pictures, which leaves the frames at
// which the audio device was tried.
std::vector<std::string> audioEvents(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const std::string& e : events)
    if (e.starts_with("audio:")) out.push_back(e);
  return out;
}

// The type decides what happens next: an unavailable output lets the picture go on and is tried
// again, whereas another error from the audio sink ends the run.
const base::Error kNoDevice =
    base::MakeError(audioOutputUnavailable{base::NewError("open SDL audio stream: no such device")});

// Frame n reaches the audio side at (n - 1) x 40 ms. Frame 1 fails at 0 ms, and the next try is
// due at 100 ms, met by frame 4 at 120 ms. That fails too: due at 320 ms, frame 9. After the third
// failure 400 ms are added: due at 720 ms, frame 19, which succeeds, and frame 20 follows without
// a gap.
TEST(SyncWorkerAudioOutputTest, PictureKeepsPlayingWhileTheDeviceIsRetriedWithBackOff) {
  std::vector<ReadStep<SyncFrame>> reads;
  for (std::uint64_t i = 1; i <= 20; ++i) reads.emplace_back(sframe(i));
  reads.emplace_back(base::NewError("writer gone"));
  // 100ms, 200ms, 400ms, then 1s: the policy's own back-off.
  SyncHarness h({Opens<SyncFrame>(reads)}, RetryPolicy{1, 100ms, 1s});
  // The keys count calls of the audio sink, not frames. The failing calls 1, 2 and 3 belong to
  // frames 1, 4 and 9.
  for (int call : {1, 2, 3}) h.audioSink->failOn[call] = kNoDevice;

  base::Error err = h.worker->Run(base::Token(), kVideo, kAudio);
  EXPECT_EQ(textOf(err), "read sync group: writer gone");

  // Every frame reached the picture; the device was tried at 40ms, then after 100ms, 200ms and
  // 400ms of frames, and stayed open once it opened.
  const std::vector<std::string> events = h.factory->core.log->snapshot();
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.starts_with("video:"); }),
            20);
  EXPECT_EQ(audioEvents(events),
            (std::vector<std::string>{"audio:1", "audio:4", "audio:9", "audio:19", "audio:20"}));
  const std::string noDevice = "open SDL audio stream: no such device";
  // A device failure is told by a further playing status with the error and the delay, and
  // recovery by one without them. The first playing row comes before the first device error, so
  // the picture is not held back by missing sound. The final failure concerns the group and
  // carries no device error.
  EXPECT_EQ(audioOutputRows(h.rec.all()), (std::vector<AudioOutputRow>{
                                              {StateConnecting, 1},
                                              {StatePlaying, 1},
                                              {StatePlaying, 1, noDevice, 100ms},
                                              {StatePlaying, 1, noDevice, 200ms},
                                              {StatePlaying, 1, noDevice, 400ms},
                                              {StatePlaying, 1},  // the sound is back
                                              {StateFailed, 1},
                                          }));
  EXPECT_EQ(h.wait.waits(), std::vector<Duration>{});  // the picture never waited for the device
}

// The back-off of the device outlives the group's reader. Frame 1 fails at 0 ms and the next try
// is due at 100 ms. The group is lost after frame 2, and frame 3 of the new attempt comes at 80
// ms, so 20 ms are left. Frame 4, at 120 ms, is the second try.
TEST(SyncWorkerAudioOutputTest, AGroupReconnectKeepsTheDeviceBackOffAndTellsItAgain) {
  SyncHarness h({Opens<SyncFrame>({sframe(1), sframe(2), base::NewError("lost lock")}),
                 Opens<SyncFrame>({sframe(3), sframe(4), Block{}})},
                RetryPolicy{0, 100ms, 1s});
  h.audioSink->failOn[1] = kNoDevice;
  h.audioSink->failOn[2] = kNoDevice;
  auto [tok, cancel] = base::WithCancel(base::Token());
  auto result = std::async(std::launch::async, [&, tok = tok] { return h.worker->Run(tok, kVideo, kAudio); });
  // Eight statuses cover everything up to the second device failure. The reader then blocks, so
  // nothing but the cancel can add the last two rows.
  h.rec.awaitCount(8);
  cancel();
  EXPECT_TRUE(result.get().SameAs(base::ErrCanceled));

  const std::string noDevice = "open SDL audio stream: no such device";
  // The reconnecting rows show no device error, since the reason there is the lost group. Playing
  // is reported again first, and the device's state is repeated right after it, as an observer
  // would otherwise believe the sound was back. The second failure doubles the delay to 200 ms, so
  // the count was kept too.
  EXPECT_EQ(audioOutputRows(h.rec.all()), (std::vector<AudioOutputRow>{
                                              {StateConnecting, 1},
                                              {StatePlaying, 1},
                                              {StatePlaying, 1, noDevice, 100ms},
                                              {StateReconnecting, 2},
                                              {StateReconnecting, 2},
                                              {StatePlaying, 2},
                                              {StatePlaying, 2, noDevice, 20ms},   // what is left of the wait
                                              {StatePlaying, 2, noDevice, 200ms},  // second failure in a row
                                              {StateStopping},
                                              {StateIdle},
                                          }));
  EXPECT_EQ(audioEvents(h.factory->core.log->snapshot()), (std::vector<std::string>{"audio:1", "audio:4"}));
}

// Being in back-off for the device does not soften later errors. The second try fails in queueing,
// not in opening, so it is a plain sink error and final.
TEST(SyncWorkerAudioOutputTest, AnotherAudioSinkFailureAfterTheDeviceFailedStillEndsTheRun) {
  std::vector<ReadStep<SyncFrame>> reads;
  for (std::uint64_t i = 1; i <= 20; ++i) reads.emplace_back(sframe(i));
  SyncHarness h({Opens<SyncFrame>(reads)}, kPolicy);
  h.audioSink->failOn[1] = kNoDevice;
  h.audioSink->failOn[2] = base::NewError("queue SDL audio data: broken");
  base::Error err = h.worker->Run(base::Token(), kVideo, kAudio);
  EXPECT_EQ(textOf(err), "consume audio: queue SDL audio data: broken");
  EXPECT_NE(base::As<audioSinkError>(err), nullptr);
  // The second try comes 500ms (thirteen frames) after the first.
  EXPECT_EQ(audioEvents(h.factory->core.log->snapshot()), (std::vector<std::string>{"audio:1", "audio:14"}));
  EXPECT_EQ(h.rec.all().back().State, StateFailed);
  // The earlier device error is gone from the last status, so it cannot be taken for the cause of
  // the failure.
  EXPECT_FALSE(h.rec.all().back().AudioOutputErr);
}

// ---- runWithRetry on its own ----

TEST(RunWithRetryTest, SuccessEndsWithoutEvent) {
  int calls = 0;
  std::vector<retryEvent> events;
  base::Error err = runWithRetry(
      base::Token(), kPolicy,
      [&](const base::Token&) {
        ++calls;
        // Attempts 1 and 2 fail and attempt 3 returns no error.
        return std::pair{false, calls < 3 ? base::NewError("again") : base::Error{}};
      },
      retryAll(), [](const base::Token&, Duration) { return base::Error{}; },
      [&](const retryEvent& e) { events.push_back(e); });
  EXPECT_FALSE(err);
  EXPECT_EQ(calls, 3);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].FailedAttempts, 1);
  EXPECT_EQ(events[0].RetryIn, 500ms);
  EXPECT_TRUE(events[0].WillRetry);
  EXPECT_EQ(events[1].FailedAttempts, 2);
  EXPECT_EQ(events[1].RetryIn, 1s);
}

// The refused error still gives one event, so the observer learns of the failure. WillRetry is
// false and the delay is 0, which is what tells it apart from the events before a back-off.
TEST(RunWithRetryTest, RefusedErrorReportsOneFinalEvent) {
  base::Error bad = base::NewError("invalid flow");
  std::vector<retryEvent> events;
  base::Error err = runWithRetry(
      base::Token(), kPolicy,
      [&](const base::Token&) {
        return std::pair{true, bad};
      },
      [](const base::Error&) { return false; }, nullptr, [&](const retryEvent& e) { events.push_back(e); });
  EXPECT_TRUE(err.SameAs(bad));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].FailedAttempts, 1);
  EXPECT_EQ(events[0].RetryIn, 0ns);
  EXPECT_FALSE(events[0].WillRetry);
  EXPECT_TRUE(events[0].Err.SameAs(bad));
}

// The attempt cancels the token itself and then fails, the order met when a stop interrupts a
// read. The token is looked at before the error, so the read failure is neither reported nor
// waited for.
TEST(RunWithRetryTest, EndedTokenGivesItsErrorWithoutEventOrWait) {
  auto [tok, cancel] = base::WithCancel(base::Token());
  int waits = 0;
  int events = 0;
  base::Error err = runWithRetry(
      tok, kPolicy,
      [&](const base::Token&) {
        cancel();
        return std::pair{false, base::NewError("read failed as the token ended")};
      },
      retryAll(),
      [&](const base::Token&, Duration) {
        ++waits;
        return base::Error{};
      },
      [&](const retryEvent&) { ++events; });
  EXPECT_TRUE(err.SameAs(base::ErrCanceled));
  EXPECT_EQ(waits, 0);
  EXPECT_EQ(events, 0);
}

// The token is still live here, so the failed wait is an error in its own right. It replaces the
// attempt's error and stops the loop, which could otherwise retry without a pause. A null observer
// is accepted as well.
TEST(RunWithRetryTest, AWaitFailureOtherThanTheTokensIsReturned) {
  base::Error waitErr = base::NewError("clock broke");
  base::Error err = runWithRetry(
      base::Token(), kPolicy,
      [&](const base::Token&) {
        return std::pair{false, base::NewError("x")};
      },
      retryAll(), [&](const base::Token&, Duration) { return waitErr; }, nullptr);
  EXPECT_TRUE(err.SameAs(waitErr));
}

}  // namespace
}  // namespace lumetta::playback

namespace lumetta::playback {
namespace {

// ---- the video chain of the program: worker -> statistics sink -> bridge -> frame loop ----

TEST(VideoChainTest, FramesReachTheConsumerWithGenerationAndSourceAndAStagingErrorIsFinal) {
  // Runs the real parts together, with a fake reader at one end and the test as consumer at the
  // other. The generation and source set on the worker's side have to arrive with the frame after
  // passing through the statistics sink and the bridge.
  std::vector<std::uint8_t> bytes(32, 9);
  VideoFrame f1 = vframe(1);
  f1.Payload = Bytes(bytes.data(), bytes.size());
  VideoFrame f2 = vframe(2);
  auto factory =
      std::make_shared<FakeVideoFactory>(std::vector<OpenStep<VideoFrame>>{Opens<VideoFrame>({f1, f2})});
  auto bridge = NewVideoBridge();
  base::FakeClock clock;
  auto stats = NewMediaStatsStore(clock);
  auto sink = std::make_shared<VideoStatsSink>(stats, bridge);
  StatusRecorder rec;
  auto worker = *NewVideoWorker(factory, sink, kPolicy, retryAll(), rec.observer());
  auto result =
      std::async(std::launch::async, [&] { return worker->Run(withGeneration(base::Token(), 6), kVideo); });

  auto first = bridge->Next(base::Token());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)->Generation, 6u);
  EXPECT_EQ((*first)->Source, kVideo);
  // The same address at the far end shows that neither the statistics sink nor the bridge copied
  // the picture data.
  EXPECT_EQ((*first)->Frame.Payload.data(), bytes.data());
  // The worker is blocked in the bridge at this point, with the frame already recorded, so the
  // index can be read without a race.
  EXPECT_EQ(stats->Snapshot().Video.Index, 1u);  // counted before the hand-off
  (*first)->Complete({});

  // Next succeeds again only because the first frame was completed; that completion also made the
  // worker report StatePlaying. The error given to this frame travels back as the sink's error and
  // ends the run despite a policy without limit.
  auto second = bridge->Next(base::Token());
  ASSERT_TRUE(second.has_value());
  (*second)->Complete(base::NewError("staging buffer too small"));
  base::Error err = result.get();
  EXPECT_EQ(err.Text(), "consume video: staging buffer too small");
  EXPECT_EQ(rows(rec.all()), (std::vector<StatusRow>{
                                 {StateConnecting, 1},
                                 {StatePlaying, 1},
                                 {StateFailed, 1, 1, 0ns, "consume video: staging buffer too small"},
                             }));
}

// The payload belongs to the reader, so the reader must stay open while the consumer holds the
// frame. A cancel therefore has to wait for the completion before the worker closes it.
TEST(VideoChainTest, CancelAfterTheHandOffWaitsForCompletion) {
  auto factory =
      std::make_shared<FakeVideoFactory>(std::vector<OpenStep<VideoFrame>>{Opens<VideoFrame>({vframe(1)})});
  auto bridge = NewVideoBridge();
  StatusRecorder rec;
  auto worker = *NewVideoWorker(factory, bridge, kPolicy, retryAll(), rec.observer());
  auto [tok, cancel] = base::WithCancel(base::Token());
  auto result = std::async(std::launch::async, [&, tok = tok] { return worker->Run(tok, kVideo); });
  auto taken = bridge->Next(base::Token());
  ASSERT_TRUE(taken.has_value());
  cancel();
  // The timeout shows that Run is still blocked in the hand-off after the cancel.
  EXPECT_EQ(result.wait_for(20ms), std::future_status::timeout);
  EXPECT_EQ(factory->core.log->closes, 0);  // the payload's reader is still open while the frame is held
  (*taken)->Complete({});
  EXPECT_TRUE(result.get().SameAs(base::ErrCanceled));
  EXPECT_EQ(factory->core.log->closes, 1);
  // The completed frame was accepted: the attempt played before it stopped.
  EXPECT_EQ(rows(rec.all()),
            (std::vector<StatusRow>{{StateConnecting, 1}, {StatePlaying, 1}, {StateStopping}, {StateIdle}}));
}

// Calls the common run routine with an attempt that ends on its own. That is neither a stop nor a
// failure, so the run goes straight to idle, with no stopping or failed status between.
TEST(RunWorkerTest, AnAttemptEndingWithoutErrorEndsTheRunIdle) {
  StatusRecorder rec;
  workerRunSetup runSetup;
  runSetup.identity.Unit = UnitAudio;
  runSetup.retry = kPolicy;
  runSetup.decide = retryAll();
  runSetup.observer = rec.observer();
  base::Error err =
      runWorker(base::Token(), runSetup, [](const base::Token&, std::function<void()> onStable) {
        // Calling this is what reports StatePlaying; without it the list would go from connecting
        // to idle.
        onStable();
        return std::pair{true, base::Error{}};
      });
  EXPECT_FALSE(err);
  EXPECT_EQ(rows(rec.all()), (std::vector<StatusRow>{{StateConnecting, 1}, {StatePlaying, 1}, {StateIdle}}));
}

}  // namespace
}  // namespace lumetta::playback
