// The playback assembly with fake readers and a fake SDL audio backend: the sink chains from the
// workers to the bridge, the statistics store and the audio stream; the status log lines; the sync
// predicate; the non-blocking command queue.
#include "app/startup/player_playback.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "app/overlay/command_sender.hpp"
#include "base/clock.hpp"
#include "playback/context_values.hpp"

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;
using playback::FeedConfig;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// The log lines of the captured standard error with the date prefix removed.
std::vector<std::string> logLines(const std::string& captured, std::string_view startingWith = "") {
  std::vector<std::string> out;
  std::istringstream in(captured);
  for (std::string line; std::getline(in, line);) {
    // substr throws when the offset lies beyond the end, so lines too short for the 20-character
    // prefix are passed over.
    if (line.size() < 20) continue;
    std::string text = line.substr(20);  // "YYYY/MM/DD HH:MM:SS "
    if (text.starts_with(startingWith)) out.push_back(text);
  }
  return out;
}

TEST(StatusLogLine, ErrorTextOnlyWhenTheStatusHasOne) {
  playback::Status s;
  s.Unit = playback::UnitAudio;
  s.State = playback::StateReconnecting;
  s.Attempt = 3;
  s.FailedAttempts = 2;
  EXPECT_EQ(statusLogLine(s), "audio: state=reconnecting attempt=3 failed=2");
  s.Err = base::Wrap(base::NewError("flow not found"), "open audio");
  EXPECT_EQ(statusLogLine(s), "audio: state=reconnecting attempt=3 failed=2: open audio: flow not found");
  s.Unit = playback::UnitSync;
  s.State = playback::StateFailed;
  // Joined errors are separated by a line break, so this one status covers two lines of text.
  s.Err = base::Join(base::NewError("read sync: gone"), base::NewError("close: busy"));
  EXPECT_EQ(statusLogLine(s), "sync: state=failed attempt=3 failed=2: read sync: gone\nclose: busy");
  // Numbers outside the enums are printed with their type name, so an unknown value still gives a
  // readable line.
  s.Unit = static_cast<playback::Unit>(7);
  s.State = static_cast<playback::State>(9);
  s.Err = {};
  EXPECT_EQ(statusLogLine(s), "Unit(7): state=State(9) attempt=3 failed=2");
  s.Unit = playback::UnitSync;
  s.State = playback::StatePlaying;
  // An audio output error takes over the whole line: the state, the attempt and the failed count
  // are not printed, although they are still set.
  s.AudioOutputErr = base::NewError("open SDL audio stream: no such device");
  s.AudioOutputRetryIn = std::chrono::milliseconds(2000);
  EXPECT_EQ(statusLogLine(s),
            "sync: audio output failed: open SDL audio stream: no such device; retrying in 2s");
}

TEST(StatusObserver, RecordsFirstThenLogsOneLinePerStatus) {
  auto store = playback::NewStatusStore();
  std::vector<std::string> lines;
  std::vector<bool> storedWhenLogged;
  // The log callback looks into the store while it runs, which shows that the status was already
  // recorded when its line was written.
  auto observe = newStatusObserver(store, [&](const std::string& line) {
    lines.push_back(line);
    storedWhenLogged.push_back(store->Snapshot(playback::UnitVideo).has_value());
  });
  playback::Status s;
  s.Generation = 1;
  for (auto state : {playback::StateConnecting, playback::StatePlaying, playback::StatePlaying}) {
    s.State = state;
    s.Attempt = 1;
    observe(s);
  }
  EXPECT_THAT(lines, ElementsAre("video: state=connecting attempt=1 failed=0",
                                 "video: state=playing attempt=1 failed=0",
                                 "video: state=playing attempt=1 failed=0"))
      << "a repeated status is still one line each";
  EXPECT_THAT(storedWhenLogged, ElementsAre(true, true, true));
  // A status of an older generation is dropped by the store but still logged.
  s.Generation = 0;
  s.State = playback::StateIdle;
  observe(s);
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_EQ(store->Snapshot(playback::UnitVideo)->State, playback::StatePlaying);
}

TEST(SameDomainSync, DomainTextsEqualByteForByte) {
  struct Case {
    const char* video;
    const char* audio;
    bool want;
  };
  // The domains are compared as text and not resolved as paths, so a doubled slash or a space at
  // the end is enough to make them differ.
  const Case cases[] = {
      {"/dev/shm/mxl", "/dev/shm/mxl", true},
      {"/dev/shm/mxl", "/dev/shm/mxl/", false},  // the same directory written differently
      {"/dev/shm/mxl", "/dev/shm//mxl", false},
      {"/dev/shm/MXL", "/dev/shm/mxl", false},
      {"/dev/shm/mxl ", "/dev/shm/mxl", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sameDomainSync(FeedConfig{c.video, "v", true}, FeedConfig{c.audio, "a", false}), c.want)
        << c.video << " | " << c.audio;
  }
  EXPECT_TRUE(sameDomainSync(FeedConfig{"/d", "", false}, FeedConfig{"/d", "same-uuid", true}))
      << "UUIDs and active flags are not looked at";
}

// --- fakes -------------------------------------------------------------------------------------

std::vector<uint8_t> gPayload(4 * 32, 0x40);

// Hands out frames without a pause, numbered from 100, until its token ends. The tests recognise
// frames by these numbers.
class FakeVideoReader final : public playback::VideoReader {
 public:
  base::Result<playback::VideoFrame> ReadVideo(const base::Token& token) override {
    if (base::Error err = token.Err()) return base::Fail(err);
    playback::VideoFrame f;
    f.Index = next++;
    f.Width = 12;
    f.Height = 4;
    f.Stride = 32;
    // Four lines of 32 bytes make 128, which is also the length of gPayload.
    f.Size = 128;
    f.FrameRateNumerator = 25;
    f.FrameRateDenominator = 1;
    f.Payload = gPayload;
    return f;
  }
  base::Error Close() override { return {}; }
  std::uint64_t next = 100;
};

// Globals start out as zero, so every batch made from them is digital silence. The silence alarm
// test depends on that.
float gLeft[480], gRight[480];

// 480 samples at 48000 per second are 10ms of sound, with one buffer for each of the two channels.
playback::AudioFrame audioBatch(std::uint64_t index) {
  playback::AudioFrame a;
  a.Index = index;
  a.SampleCount = 480;
  a.Channels = 2;
  a.SampleRateNumerator = 48000;
  a.SampleRateDenominator = 1;
  a.Samples = {playback::Bytes(reinterpret_cast<const uint8_t*>(gLeft), sizeof gLeft),
               playback::Bytes(reinterpret_cast<const uint8_t*>(gRight), sizeof gRight)};
  return a;
}

// Hands out a run of batches, enough for every figure the tests look at, then holds as a quiet
// writer would until the token ends: paced by nothing, so no test leans on the real clock.
class FakeAudioReader final : public playback::AudioReader {
 public:
  static constexpr int kBatches = 16;
  base::Result<playback::AudioFrame> ReadAudio(const base::Token& token) override {
    // Calls 1 to 16 return batches. Call 17 blocks here until the token ends, and the next line
    // then reports the token's error.
    if (handedOut++ == kBatches) token.Wait();
    if (base::Error err = token.Err()) return base::Fail(err);
    // The index moves on by one batch length, so the batches follow each other without a gap; the
    // first one has index 480.
    return audioBatch(index += 480);
  }
  base::Error Close() override { return {}; }
  std::uint64_t index = 0;
  int handedOut = 0;
};

// Fails the first `failures` opens with `err`.
class FakeVideoFactory final : public playback::VideoReaderFactory {
 public:
  base::Result<std::unique_ptr<playback::VideoReader>> OpenVideo(const base::Token&,
                                                                 const FeedConfig&) override {
    // With `failures` at 2, opens 1 and 2 fail and the third gives a reader. The count goes up
    // whether or not the open works.
    if (opens++ < failures) return base::Fail(err);
    return std::make_unique<FakeVideoReader>();
  }
  // Atomic because it is counted on a worker's thread and read from the test's.
  std::atomic<int> opens{0};
  int failures = 0;
  base::Error err = base::NewError("writer not there");
};

class FakeAudioFactory final : public playback::AudioReaderFactory {
 public:
  base::Result<std::unique_ptr<playback::AudioReader>> OpenAudio(const base::Token&,
                                                                 const FeedConfig&) override {
    ++opens;
    return std::make_unique<FakeAudioReader>();
  }
  std::atomic<int> opens{0};
};

// Gives a picture and its sound in one read, taking the picture from a video reader of its own, so
// the frame numbers start at 100 here too.
class FakeSyncReader final : public playback::SyncReader {
 public:
  base::Result<playback::SyncFrame> ReadSync(const base::Token& token) override {
    auto v = video.ReadVideo(token);
    if (!v) return base::Fail(v.error());
    // At 25 pictures and 48000 samples per second one picture lasts 1920 samples, so picture 100
    // goes with sample 192000.
    return playback::SyncFrame{*v, audioBatch(v->Index * 1920)};
  }
  base::Error Close() override { return {}; }
  FakeVideoReader video;
};

// Writes down the pair of feeds of each open, so a test can tell whether the sync path was taken
// at all and with which feeds.
class FakeSyncFactory final : public playback::SyncReaderFactory {
 public:
  base::Result<std::unique_ptr<playback::SyncReader>> OpenSync(const base::Token&, const FeedConfig& v,
                                                               const FeedConfig& a) override {
    std::lock_guard lk(mu);
    pairs.emplace_back(v, a);
    return std::make_unique<FakeSyncReader>();
  }
  std::mutex mu;
  std::vector<std::pair<FeedConfig, FeedConfig>> pairs;
};

// SDL's audio entries: an always-empty queue that records what was put.
class FakeAudioBackend final : public output::audioBackend {
 public:
  void Destroy(sdl::AudioStream*) override {
    std::lock_guard lk(mu);
    ++destroyed;
  }
  std::string Error() override { return "fake"; }
  sdl::AudioStream* Open(sdl::AudioDeviceID device, const sdl::AudioSpec& audioSpec) override {
    std::lock_guard lk(mu);
    devices.push_back(device);
    specs.push_back(audioSpec);
    // The address of a member serves as a handle that is not null. No real stream stands behind
    // it, and the methods of this class do not look at it.
    return reinterpret_cast<sdl::AudioStream*>(&stream);
  }
  bool Put(sdl::AudioStream*, std::span<const std::uint8_t> bytes) override {
    std::lock_guard lk(mu);
    putBytes += bytes.size();
    ++puts;
    return true;
  }
  int32_t Queued(sdl::AudioStream*) override { return 0; }
  bool Resume(sdl::AudioStream*) override { return true; }
  bool SetFrequencyRatio(sdl::AudioStream*, float) override { return true; }
  // Counts as delay on the way to the listener: the sync test adds these 10ms to the time at which
  // a sound is expected.
  base::Duration DeviceBuffer(sdl::AudioStream*) override { return 10ms; }

  // Takes the lock so that a test can poll it while a worker is putting batches.
  int Puts() {
    std::lock_guard lk(mu);
    return puts;
  }

  // Guards the counters and lists below. A test that reads them directly has to hold it as well,
  // and must let go before it calls something that ends in a method of this class.
  std::mutex mu;
  int stream = 0;
  int destroyed = 0;
  int puts = 0;
  std::size_t putBytes = 0;
  std::vector<sdl::AudioDeviceID> devices;
  std::vector<sdl::AudioSpec> specs;
};

// Polls a condition that another thread makes true, every 2ms, and returns as soon as it holds.
// The long limit costs time only when the test fails.
bool eventually(const std::function<bool()>& cond, base::Duration within = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // A last look, for a condition that came true during the final sleep.
  return cond();
}

// Builds the player from the fakes above. A test adjusts `parts`, calls make() and start(),
// watches the results and calls stop(), which brings the controller thread to its end.
class PlayerPlaybackTest : public ::testing::Test {
 protected:
  PlayerPlaybackTest() {
    parts.VideoFactory = video;
    parts.AudioFactory = audio;
    parts.SyncFactory = sync;
    parts.AudioBackend = backend;
    // Returning the token's error still lets a cancelled worker give up instead of trying again at
    // once.
    parts.RetryWait = [](const base::Token& t, base::Duration) { return t.Err(); };  // no back-off wait
  }
  // Destroying a std::thread that is still joinable ends the program, so the controller is joined
  // here if the test has not done it.
  ~PlayerPlaybackTest() override { stop(); }

  base::FakeClock stoppedClock{base::WallTime{}, base::SteadyTime{std::chrono::hours(1)}};

  playerPlayback make() {
    // `parts` is read at this point, so a test has to change it before calling make().
    auto p = newPlayerPlayback(0xffffffff, playback::RetryPolicy{0, 500ms, 5s}, parts);
    EXPECT_TRUE(p.has_value()) << p.error().Text();
    return *p;
  }

  void start(playerPlayback& p, playback::SessionConfig first) {
    auto [tok, cancel] = base::WithCancel(base::Token());
    cancelRoot = cancel;
    // The thread holds a reference to `p`, so stop() must run before `p` goes out of scope. It
    // also writes runResult, which may be read only after stop() has joined it.
    controller =
        std::thread([&p, tok, first, this] { runResult = p.Controller->Run(tok, p.Commands, first); });
  }
  void stop() {
    // Cancelling comes before the join, which waits until Run has returned. A second call finds
    // nothing left to join, so a test may stop early and the destructor may still call this.
    if (cancelRoot) cancelRoot();
    if (controller.joinable()) controller.join();
  }

  // Takes frames from the bridge as the frame loop does, completing each at once.
  std::vector<std::shared_ptr<playback::PendingVideoFrame>> takeFrames(playerPlayback& p, int n) {
    std::vector<std::shared_ptr<playback::PendingVideoFrame>> frames;
    while (int(frames.size()) < n) {
      // Each frame gets its own limit of 10s, so a broken chain ends in a failure message instead
      // of a test that hangs.
      auto [tok, cancel] = base::WithTimeout(base::Token(), 10s);
      auto f = p.Video->Next(tok);
      cancel();
      if (!f) {
        // This marks the test as failed but does not leave it. Callers get a shorter list and must
        // check its size before they index into it.
        ADD_FAILURE() << "no frame: " << f.error().Text();
        break;
      }
      (*f)->Complete({});
      frames.push_back(*f);
    }
    return frames;
  }

  static playback::SessionConfig session(FeedConfig v, FeedConfig a, bool sync) {
    playback::SessionConfig s;
    s.Video = v;
    s.Audio = a;
    s.SyncRequested = sync;
    // Zero attempts sets no limit, so a unit does not give up after a certain number of failures.
    s.Retry = playback::RetryPolicy{0, 500ms, 10s};
    return s;
  }

  std::shared_ptr<FakeVideoFactory> video = std::make_shared<FakeVideoFactory>();
  std::shared_ptr<FakeAudioFactory> audio = std::make_shared<FakeAudioFactory>();
  std::shared_ptr<FakeSyncFactory> sync = std::make_shared<FakeSyncFactory>();
  std::shared_ptr<FakeAudioBackend> backend = std::make_shared<FakeAudioBackend>();
  playerPlaybackParts parts;
  base::CancelFunc cancelRoot;
  std::thread controller;
  base::Error runResult;
};

TEST_F(PlayerPlaybackTest, IndependentFeedsReachTheBridgeTheStatisticsAndTheAudioDevice) {
  playerPlayback p = make();
  const FeedConfig v{"/dev/shm/mxl", "video-uuid", true};
  const FeedConfig a{"/dev/shm/other", "audio-uuid", true};
  ::testing::internal::CaptureStderr();
  // The capture is already running when the controller starts, so the first connecting lines are
  // in it.
  start(p, session(v, a, true));  // sync requested, but the domains differ: independent
  auto frames = takeFrames(p, 3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0]->Frame.Index, 100u);
  EXPECT_EQ(frames[2]->Frame.Index, 102u);
  EXPECT_EQ(frames[0]->Generation, 1u);
  EXPECT_EQ(frames[0]->Source, v);
  EXPECT_FALSE(frames[2]->Frame.SoundDue) << "independent pictures are never held for a sound";
  // Audio runs on a worker of its own and the snapshot is published separately, so neither has to
  // be there when the third picture arrives.
  EXPECT_TRUE(eventually([&] { return backend->Puts() >= 3 && p.Controller->Snapshot().has_value(); }));
  auto snap = p.Controller->Snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->Plan.Topology, playback::TopologyIndependent);
  const playback::MediaStatsSnapshot media = p.MediaStats->Snapshot();
  EXPECT_TRUE(media.Video.Available);
  EXPECT_EQ(media.Video.Width, 12u);
  EXPECT_TRUE(media.Audio.Available);
  EXPECT_EQ(media.Audio.Channels, 2u);
  // The expected source has the active flag off, although the feed in the session had it on.
  EXPECT_EQ(media.Video.Source, (FeedConfig{v.Domain, v.UUID, false})) << "figures know their feed";
  EXPECT_EQ(media.Audio.Source, (FeedConfig{a.Domain, a.UUID, false}));
  // The fake's queue is always empty: after the first batch every one is a gap.
  EXPECT_TRUE(eventually([&] { return p.MediaStats->Snapshot().Output.Underruns >= 1; }));
  EXPECT_EQ(p.MediaStats->Snapshot().Output.DeviceBuffer, 10ms);
  // Only the lower bound is checked, because the target can lie anywhere up to
  // kAudioQueueMaxTarget.
  EXPECT_GE(p.MediaStats->Snapshot().Output.Target, kAudioQueueTarget);
  EXPECT_TRUE(eventually([&] {
    return p.Status->Snapshot(playback::UnitAudio).has_value() &&
           p.Status->Snapshot(playback::UnitAudio)->State == playback::StatePlaying;
  }));
  // After this the controller thread has ended, so runResult is written and the stopping and idle
  // lines are in the log.
  stop();
  // A cancelled run ends with the cancellation as its error, not with an empty one.
  EXPECT_TRUE(base::IsCancellation(runResult)) << runResult.Text();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(
      logLines(log, "video:"),
      ElementsAre("video: state=connecting attempt=1 failed=0", "video: state=playing attempt=1 failed=0",
                  "video: state=stopping attempt=0 failed=0", "video: state=idle attempt=0 failed=0"));
  EXPECT_THAT(
      logLines(log, "audio:"),
      ElementsAre("audio: state=connecting attempt=1 failed=0", "audio: state=playing attempt=1 failed=0",
                  "audio: state=stopping attempt=0 failed=0", "audio: state=idle attempt=0 failed=0"));
  EXPECT_TRUE(logLines(log, "sync:").empty());
  {
    // The block ends before Close is called: Close destroys the stream, Destroy takes this same
    // mutex, and holding it here would block for good.
    std::lock_guard lk(backend->mu);
    ASSERT_EQ(backend->specs.size(), 1u) << "one stream, opened by the first batch";
    EXPECT_EQ(backend->devices[0], 0xffffffffu);
    EXPECT_EQ(backend->specs[0].Format, output::kAudioF32LE);
    EXPECT_EQ(backend->specs[0].Channels, 2);
    EXPECT_EQ(backend->specs[0].Freq, 48000);
    // 480 samples times 2 channels times 4 bytes are 3840. The total counts everything that was
    // put, so filled-in silence must come in whole batches too.
    EXPECT_EQ(backend->putBytes % 3840, 0u) << "480 interleaved stereo float samples per batch";
    EXPECT_EQ(backend->destroyed, 0);
  }
  EXPECT_FALSE(p.Close());
  std::lock_guard lk(backend->mu);
  EXPECT_EQ(backend->destroyed, 1) << "Close destroys the stream";
}

TEST_F(PlayerPlaybackTest, SameDomainWithSyncPlaysThroughTheSyncUnitIntoBothChains) {
  // A clock that stands still: when the sound is due is the hand-off's time plus the output's
  // latency, whatever the machine's load.
  parts.Clock = &stoppedClock;
  // Made after the clock is set, so the whole assembly runs on the stopped clock.
  playerPlayback p = make();
  const FeedConfig v{"/dev/shm/mxl", "video-uuid", true};
  const FeedConfig a{"/dev/shm/mxl", "audio-uuid", true};
  ::testing::internal::CaptureStderr();
  start(p, session(v, a, true));
  auto frames = takeFrames(p, 2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0]->Source, v) << "the sync worker's video carries the video feed as its source";
  // Its sound went first, behind at least the silence that filled the empty queue to the target and
  // the device buffer, at most the highest target and the buffer.
  ASSERT_TRUE(frames[1]->Frame.SoundDue);
  // The clock has not moved since the start, so reading it now gives the time of the hand-off.
  const base::SteadyTime handedOver = stoppedClock.Monotonic();
  EXPECT_GE(*frames[1]->Frame.SoundDue, handedOver + kAudioQueueTarget + 10ms);
  EXPECT_LE(*frames[1]->Frame.SoundDue, handedOver + kAudioQueueMaxTarget + 10ms);
  EXPECT_TRUE(eventually([&] { return backend->Puts() >= 1 && p.Controller->Snapshot().has_value(); }));
  EXPECT_EQ(p.Controller->Snapshot()->Plan.Topology, playback::TopologySynchronized);
  const playback::MediaStatsSnapshot media = p.MediaStats->Snapshot();
  EXPECT_EQ(media.Video.Source, (FeedConfig{v.Domain, v.UUID, false}));
  EXPECT_EQ(media.Audio.Source, (FeedConfig{a.Domain, a.UUID, false})) << "the group's audio, its own feed";
  stop();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(logLines(log, "sync:"), ::testing::Contains("sync: state=playing attempt=1 failed=0"));
  EXPECT_TRUE(logLines(log, "video:").empty());
  // Neither of the separate factories was asked for a reader, so both chains were fed by the sync
  // unit alone.
  EXPECT_EQ(video->opens, 0);
  EXPECT_EQ(audio->opens, 0);
  std::lock_guard lk(sync->mu);
  ASSERT_EQ(sync->pairs.size(), 1u);
  // One open, with the video feed first and the audio feed second.
  EXPECT_EQ(sync->pairs[0], std::pair(v, a));
}

TEST_F(PlayerPlaybackTest, TrailingSlashDomainsPlayIndependently) {
  playerPlayback p = make();
  // The slash at the end makes the two domain texts differ, so the requested sync is not carried
  // out and no sync reader is opened.
  start(p, session(FeedConfig{"/dev/shm/mxl", "v", true}, FeedConfig{"/dev/shm/mxl/", "a", true}, true));
  ::testing::internal::CaptureStderr();
  takeFrames(p, 1);
  // The runtime starts before the first snapshot is published: a frame may come first.
  ASSERT_TRUE(eventually([&] { return p.Controller->Snapshot().has_value(); }));
  EXPECT_EQ(p.Controller->Snapshot()->Plan.Topology, playback::TopologyIndependent);
  stop();
  ::testing::internal::GetCapturedStderr();
  std::lock_guard lk(sync->mu);
  EXPECT_TRUE(sync->pairs.empty());
}

TEST_F(PlayerPlaybackTest, RetriesAreLoggedWithTheirErrorsOneLinePerStatus) {
  // Opens 1 and 2 fail and the third works, so the unit plays on its third attempt.
  video->failures = 2;
  playerPlayback p = make();
  ::testing::internal::CaptureStderr();
  start(p, session(FeedConfig{"/d", "v", true}, FeedConfig{}, false));
  takeFrames(p, 1);
  stop();
  const std::vector<std::string> lines = logLines(::testing::internal::GetCapturedStderr(), "video:");
  // Each failed open gives two lines: one with the error and the new failed count, and one with
  // failed=0 as the next attempt starts. With one connecting line, two times two, then playing,
  // stopping and idle, that makes eight.
  ASSERT_EQ(lines.size(), 8u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "video: state=connecting attempt=1 failed=0");
  EXPECT_THAT(lines[1], AllOf(::testing::StartsWith("video: state=reconnecting attempt=2 failed=1: "),
                              EndsWith("writer not there")));
  EXPECT_EQ(lines[2], "video: state=reconnecting attempt=2 failed=0");
  EXPECT_THAT(lines[3], AllOf(::testing::StartsWith("video: state=reconnecting attempt=3 failed=2: "),
                              EndsWith("writer not there")));
  EXPECT_EQ(lines[4], "video: state=reconnecting attempt=3 failed=0");
  EXPECT_EQ(lines[5], "video: state=playing attempt=3 failed=0");
  EXPECT_EQ(lines[6], "video: state=stopping attempt=0 failed=0");
  EXPECT_EQ(lines[7], "video: state=idle attempt=0 failed=0");
}

TEST_F(PlayerPlaybackTest, The33rdCommandIsDroppedAndLoggedAndTheFirst32AreAppliedInOrder) {
  playerPlayback p = make();
  EXPECT_EQ(p.Commands.Cap(), kSessionCommandQueueSize);
  QueueSessionCommandSender sender(p.Commands);
  // The controller is not running yet, so nothing takes commands out while the queue fills up to
  // its 32 places.
  for (int i = 0; i < 32; ++i) {
    playback::SessionCommand c;
    c.Kind = playback::SessionCommandSetVideo;
    // Each command replaces the video feed set by the one before, so the feed left at the end
    // shows whether the order was kept.
    c.Config = FeedConfig{"/d", "uuid-" + std::to_string(i), false};
    sender.Send(c);
  }
  ::testing::internal::CaptureStderr();
  playback::SessionCommand extra;
  extra.Kind = playback::SessionCommandSync;
  sender.Send(extra);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              EndsWith(" playback command queue is full; ignoring command 11\n"));
  // The refused command has neither pushed out an older one nor made the queue longer.
  EXPECT_EQ(p.Commands.Len(), 32u);

  start(p, session(FeedConfig{}, FeedConfig{}, false));
  EXPECT_TRUE(eventually([&] {
    // An empty queue is not enough, since a command is taken out before its effect is published.
    // The snapshot has to show the last feed as well.
    return p.Commands.Len() == 0 && p.Controller->Snapshot() &&
           p.Controller->Snapshot()->Desired.Video.UUID == "uuid-31";
  })) << "the last of the 32 is the one left standing";
  EXPECT_FALSE(p.Controller->Snapshot()->Desired.SyncRequested) << "the dropped command never arrived";
  stop();
}

TEST_F(PlayerPlaybackTest, AWorkerThatCannotBeBuiltClosesTheSinkAndReturnsItsError) {
  parts.VideoFactory = nullptr;
  auto p = newPlayerPlayback(7, playback::RetryPolicy{0, 500ms, 5s}, parts);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().Text(), "video reader factory is required");
  // The factory is put back so that the negative number of attempts is the one thing left to
  // refuse.
  parts.VideoFactory = video;
  p = newPlayerPlayback(7, playback::RetryPolicy{-1, 500ms, 5s}, parts);
  ASSERT_FALSE(p.has_value());
  EXPECT_THAT(p.error().Text(), HasSubstr("max attempts cannot be negative"));
}

}  // namespace
}  // namespace lumetta::app

namespace lumetta::app {
namespace {

TEST_F(PlayerPlaybackTest, ATilesMeterMeasuresItsAudioPlaysNothingAndStopsWhenTold) {
  playerPlayback p = make();
  ASSERT_EQ(p.Meters.size(), playback::kMaxVideoTiles);
  // Index 2 is the third tile; the names in the feed and in the alarm text count from one.
  const tileMeter& meter = p.Meters[2];
  auto [tok, cancel] = base::WithCancel(base::Token());
  ::testing::internal::CaptureStderr();
  // The thread gets its own copy of the token and uses the meter by reference, so it has to be
  // joined before `p` goes.
  std::thread slot([&, tok = tok] { runTileMeter(tok, meter); });
  const FeedConfig sound{"/dev/shm/mxl", "tile-3-sound", true};
  ASSERT_EQ(meter.Feeds.TryOffer(sound), base::Chan<FeedConfig>::Offer::Sent);
  EXPECT_TRUE(eventually([&] { return meter.Levels->Snapshot().batches >= 3; }));
  EXPECT_EQ(meter.Levels->Snapshot().flowChannels, 2u);
  EXPECT_EQ(backend->Puts(), 0) << "a meter's sound is never heard";
  EXPECT_EQ(p.Meters[1].Levels->Snapshot().batches, 0u) << "each tile has its own levels";

  // The tile lost its audio: the meter is told to stop, and the slot takes it.
  FeedConfig stop = sound;
  // The stop is told as the same feed with its active flag off.
  stop.Active = false;
  // An offer does not wait for room, so it is repeated until the channel takes it.
  ASSERT_TRUE(eventually([&] { return meter.Feeds.TryOffer(stop) == base::Chan<FeedConfig>::Offer::Sent; }));
  cancel();
  slot.join();
  ::testing::internal::GetCapturedStderr();
  // One feed was played, so one reader was opened: the message to stop must not open another.
  EXPECT_EQ(audio->opens.load(), 1);
}

TEST_F(PlayerPlaybackTest, ATilesMeterRaisesThatTilesOwnSilenceAlarm) {
  parts.Alarms.holdFor = 0ns;  // the fake batches are digital silence: the first one alarms
  playerPlayback p = make();
  const tileMeter& meter = p.Meters[2];
  auto [tok, cancel] = base::WithCancel(base::Token());
  ::testing::internal::CaptureStderr();
  std::thread slot([&, tok = tok] { runTileMeter(tok, meter); });
  ASSERT_EQ(meter.Feeds.TryOffer(FeedConfig{"/dev/shm/mxl", "tile-3-sound", true}),
            base::Chan<FeedConfig>::Offer::Sent);
  // The alarm is raised on the meter's own thread, so it is waited for rather than read once.
  EXPECT_TRUE(eventually([&] { return meter.Alarms->Snapshot().silence; }));
  cancel();
  slot.join();
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The alarm text turns index 2 into tile 3, and its 0s is the hold time set at the top of the
  // test.
  EXPECT_THAT(log, HasSubstr("tile 3 alarm: silence (every channel below -60 dBFS for 0s)"));
  EXPECT_FALSE(p.Meters[1].Alarms->Snapshot().silence) << "each tile has its own alarm";
  EXPECT_FALSE(p.Alarms->Snapshot().silence) << "what is heard is judged apart";
}

// A data reader factory whose opens all fail: the data feeds' attempts start and end at once.
class NoDataFactory final : public playback::DataReaderFactory {
 public:
  base::Result<std::unique_ptr<playback::DataReader>> OpenData(const base::Token&,
                                                               const FeedConfig&) override {
    return base::Fail(base::NewError("mxl: flow not found"));
  }
};

// Every worker the assembly makes (the session's video and audio, a further tile, a tile meter, the
// data feeds) looks for its own flow as its attempts start, which is what lets a returning flow end
// its back-off.
TEST_F(PlayerPlaybackTest, EveryWorkerLooksAtItsOwnFlowAsItsAttemptsStart) {
  // The mutex and the set it guards live in one shared object. The callback holds a share of it
  // and is called from several worker threads, so both stay alive for as long as a worker may ask.
  auto asked = std::make_shared<std::pair<std::mutex, std::set<std::string>>>();
  parts.FlowPresence = [asked](const FeedConfig& f) {
    std::lock_guard lk(asked->first);
    asked->second.insert(f.UUID);
    return mxl::FlowPresence{};
  };
  // The fixture sets no data factory, so the data workers get theirs here. Opens that fail are
  // enough, because the look at the flow comes as an attempt starts.
  parts.DataFactory = std::make_shared<NoDataFactory>();
  playerPlayback p = make();
  ::testing::internal::CaptureStderr();
  playback::SessionConfig s =
      session({"/dev/shm/mxl", "video-uuid", true}, {"/dev/shm/other", "audio-uuid", true}, false);
  s.Tiles = {FeedConfig{"/dev/shm/mxl", "tile-2-uuid", true}};
  start(p, s);
  auto [token, cancel] = base::WithCancel(base::Token());
  // The session runs the workers of its video, its audio and the further tile. The meter and the
  // two data workers are run by hand, each on its own thread.
  std::vector<std::thread> others;
  others.emplace_back([&, t = token] { p.Meters[0].Worker->Run(t, {"/dev/shm/mxl", "meter-uuid", true}); });
  others.emplace_back([&, t = token] { p.DataWorker->Run(t, {"/dev/shm/mxl", "data-uuid", true}); });
  others.emplace_back([&, t = token] {
    p.Tiles[0].DataWorker->Run(t, {"/dev/shm/mxl", "tile-data-uuid", true});
  });
  const std::set<std::string> all{"video-uuid", "audio-uuid", "tile-2-uuid",
                                  "meter-uuid", "data-uuid",  "tile-data-uuid"};
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lk(asked->first);
    // Compares for equality, so a worker that looked at some other flow would fail the test as
    // much as one that did not look.
    return asked->second == all;
  }));
  // These threads depend on a token of their own, which stop() does not cancel, so they are ended
  // and joined separately.
  cancel();
  for (std::thread& t : others) t.join();
  stop();
  ::testing::internal::GetCapturedStderr();
  std::lock_guard lk(asked->first);
  // Checked once more after the threads have ended, so a late look at a wrong flow would show as
  // well.
  EXPECT_EQ(asked->second, all);
}

}  // namespace
}  // namespace lumetta::app
