// --verbose: the per-second lines of each worker, and the thread that writes them.
#include "app/startup/verbose_report.hpp"

#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chan.hpp"
#include "base/clock.hpp"
#include "base/select.hpp"
#include "base/token.hpp"

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;

// Builds status and media snapshots by hand and compares the text lines made from them, then runs
// the reporting loop on its own thread against a fake clock. status() and media() supply figures
// the tests share, while the Has flags on the status snapshot decide which workers get a line. The
// loop reads its snapshots and writes its lines through callbacks; the lines come back to the test
// over a channel, and cancelling the token ends the loop. The last test reports several tiles at
// once, where an idle one gets no line but still counts in the numbering.
playback::Status status(playback::Unit unit, playback::State state, std::int64_t attempt,
                        std::int64_t failed) {
  playback::Status s;
  s.Unit = unit;
  s.State = state;
  s.Attempt = attempt;
  s.FailedAttempts = failed;
  return s;
}

// Both halves are marked available; the flags of the status snapshot decide which of them a line
// shows. Output stays at its default, which keeps the queue and drift figures out of the audio
// text until a test fills it in. The labels are set too, but none of the expected texts contains
// them.
playback::MediaStatsSnapshot media() {
  playback::MediaStatsSnapshot m;
  m.Video.Available = true;
  m.Video.Label = "Cam";
  m.Video.Index = 812;
  m.Video.Width = 1920;
  m.Video.Height = 1080;
  m.Video.Stride = 5120;
  m.Video.DeclaredFPS = 50;
  m.Video.ReceivedFPS = 49.98;
  m.Video.FrameDT = 20ms;
  m.Video.Invalid = 3;
  m.Audio.Available = true;
  m.Audio.Label = "Mix";
  m.Audio.Index = 96000;
  m.Audio.SampleRateHz = 48000;
  m.Audio.Channels = 2;
  // 480 samples at 48000 Hz last 10ms, so count and duration agree in the expected "batch=480
  // (10ms)".
  m.Audio.SampleCount = 480;
  m.Audio.BatchDuration = 10ms;
  return m;
}

TEST(VerboseLines, OneLinePerWorkerWithItsFigures) {
  playback::PlaybackStatusSnapshot st;
  // Media figures alone bring no line: without a Has flag there is no worker to report on.
  EXPECT_TRUE(verboseLines(st, media()).empty());

  st.HasVideo = true;
  st.Video = status(playback::UnitVideo, playback::StatePlaying, 1, 0);
  st.HasAudio = true;
  st.Audio = status(playback::UnitAudio, playback::StateReconnecting, 3, 2);
  // The error text goes in quotes between the failure count and the media figures, which are still
  // shown while the worker reconnects.
  st.Audio.Err = base::NewError("flow not found");
  EXPECT_EQ(
      verboseLines(st, media()),
      (std::vector<std::string>{
          "video stats: state=playing attempt=1 failed=0 idx=812 1920x1080 stride=5120 declared=50.00fps "
          "received=49.98fps dt=20ms invalid=3",
          "audio stats: state=reconnecting attempt=3 failed=2 last-error=\"flow not found\" idx=96000 "
          "48000Hz "
          "2ch batch=480 (10ms)"}));

  playback::PlaybackStatusSnapshot sync;
  sync.HasSync = true;
  sync.Sync = status(playback::UnitSync, playback::StateConnecting, 1, 0);
  // A sync worker has one line with a video and an audio part, and each part says for itself that
  // nothing has arrived.
  EXPECT_EQ(verboseLines(sync, playback::MediaStatsSnapshot{}),
            (std::vector<std::string>{
                "sync stats: state=connecting attempt=1 failed=0 video no frames yet audio no samples yet"}));
}

// A feed that stalls or is lost keeps its last completed window's rate in the media figures; the
// line says it receives nothing while its worker is not playing.
TEST(VerboseLines, OnlyAPlayingWorkerReceivesFrames) {
  const std::pair<playback::State, const char*> cases[] = {
      {playback::StatePlaying, "49.98"},   {playback::StateReconnecting, "0.00"},
      {playback::StateConnecting, "0.00"}, {playback::StateFailed, "0.00"},
      {playback::StateStopping, "0.00"},
  };
  for (const auto& [state, received] : cases) {
    SCOPED_TRACE(received);
    for (playback::Unit unit : {playback::UnitVideo, playback::UnitSync}) {
      playback::PlaybackStatusSnapshot st;
      const playback::Status s = status(unit, state, 2, 1);
      (unit == playback::UnitSync ? st.HasSync : st.HasVideo) = true;
      (unit == playback::UnitSync ? st.Sync : st.Video) = s;
      // media() gives a rate of 49.98 in every case, so a 0.00 in the line can only come from the
      // worker's state.
      const std::vector<std::string> lines = verboseLines(st, media());
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(fmt::format(" received={}fps ", received)), std::string::npos) << lines[0];
    }
  }
}

TEST(VerboseLines, TheAudioOutputsFiguresAndFailureFollowTheAudio) {
  playback::AudioOutputStats measured;
  measured.Available = true;
  // 12,345,678ns is 12.345678ms and shows as 12.3ms; the drift of -40.4 below shows as -40ppm.
  measured.Queued = 12'345'678ns;
  measured.DriftPpm = -40.4;
  measured.Dropped = 7;
  measured.Padded = 1920;
  const std::string audio = "idx=96000 48000Hz 2ch batch=480 (10ms)";
  const std::string output = " queued=12.3ms drift=-40ppm held-dropped=7 held-silence=1920";

  struct Case {
    const char* name;
    playback::Unit unit;
    playback::AudioOutputStats output;
    base::Error outputErr;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"nothing measured yet",
       playback::UnitAudio,
       {},
       {},
       "audio stats: state=playing attempt=1 failed=0 " + audio},
      {"measured",
       playback::UnitAudio,
       measured,
       {},
       "audio stats: state=playing attempt=1 failed=0 " + audio + output},
      {"a group playing its sound",
       playback::UnitSync,
       measured,
       {},
       "sync stats: state=playing attempt=1 failed=0 video idx=812 1920x1080 stride=5120 declared=50.00fps "
       "received=49.98fps dt=20ms invalid=3 audio " +
           audio + output},
      {"a group whose device failed",
       playback::UnitSync,
       {},
       base::NewError("no such device"),
       "sync stats: state=playing attempt=1 failed=0 audio-output-error=\"no such device\" retry-in=1.5s "
       "video "
       "idx=812 1920x1080 stride=5120 declared=50.00fps received=49.98fps dt=20ms invalid=3 audio " +
           audio},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    playback::PlaybackStatusSnapshot st;
    playback::Status s = status(c.unit, playback::StatePlaying, 1, 0);
    s.AudioOutputErr = c.outputErr;
    // Set in every case, but it shows only beside an output error: 1,500,200µs is 1.5002s and
    // reads retry-in=1.5s.
    s.AudioOutputRetryIn = 1'500'200us;
    if (c.unit == playback::UnitSync) {
      st.HasSync = true;
      st.Sync = s;
    } else {
      st.HasAudio = true;
      st.Audio = s;
    }
    playback::MediaStatsSnapshot m = media();
    m.Output = c.output;
    EXPECT_EQ(verboseLines(st, m), std::vector<std::string>{c.want});
  }
}

TEST(VerboseLines, TheQueueIsShownToATenthOfAMillisecondAndTheDriftSigned) {
  struct Case {
    base::Duration queued;
    double drift;
    std::string want;
  };
  // Both figures go to the nearest step instead of being cut off: 49,999ns is just under half of
  // 0.1ms and gives 0s, 60,000ns is over half and gives 100µs, and a drift of -0.6 gives -1.
  const std::vector<Case> cases = {
      {0ns, 0, "queued=0s drift=+0ppm"},
      {49'999ns, 0.4, "queued=0s drift=+0ppm"},
      {60'000ns, 12.6, "queued=100µs drift=+13ppm"},
      {1'234'567ns, -0.6, "queued=1.2ms drift=-1ppm"},
      {2'500'000'000ns, 40000, "queued=2.5s drift=+40000ppm"},
  };
  for (const auto& c : cases) {
    playback::PlaybackStatusSnapshot st;
    st.HasAudio = true;
    st.Audio = status(playback::UnitAudio, playback::StatePlaying, 1, 0);
    playback::MediaStatsSnapshot m = media();
    m.Output.Available = true;
    m.Output.Queued = c.queued;
    m.Output.DriftPpm = c.drift;
    const std::vector<std::string> lines = verboseLines(st, m);
    ASSERT_EQ(lines.size(), 1u);
    // Once Output is available the two held counts are printed even when they are zero.
    EXPECT_NE(lines[0].find(" " + c.want + " held-dropped=0 held-silence=0"), std::string::npos)
        << lines[0] << " for " << c.queued.count() << "ns";
  }
}

// The next line written, or nothing after a generous real-time bound: a reporter that writes
// nothing fails the test instead of hanging it.
std::optional<std::string> nextLine(const base::Chan<std::string>& written) {
  auto [bound, stop] = base::WithTimeout(base::Token(), 20s);
  std::optional<std::string> line;
  // Returns on whichever comes first, a line or the end of the bound; in the second case the
  // handler has not run and the line stays empty.
  base::Select().Recv(written, [&](std::optional<std::string> l) { line = std::move(l); }).Done(bound).Wait();
  stop();
  return line;
}

// On a fake clock: a report a period after the start and after each further period, none between.
// The period is far beyond the test, so only the fake clock's moves can bring a report.
TEST(VerboseReport, WritesEveryPeriodUntilTheTokenEnds) {
  base::FakeClock clock;
  base::Chan<std::string> written(64);
  playback::PlaybackStatusSnapshot st;
  st.HasVideo = true;
  st.Video = status(playback::UnitVideo, playback::StatePlaying, 1, 0);
  // The callbacks hold references to locals and run on the reporter's thread, so st is filled in
  // beforehand and left alone while the thread runs.
  VerboseSources sources{[&] { return st; }, [] { return media(); },
                         [&](const std::string& line) { written.TrySend(line); }};
  auto [token, cancel] = base::WithCancel(base::WithClock(base::Token(), clock));
  base::Error result;
  std::thread t([&, tok = token] { result = runVerboseReport(tok, sources, 1h); });
  // The clock may move only once the ticker is waiting on it; an earlier move would be missed and
  // the first report would come a period late.
  const bool armed = clock.WaitForPending(1, 20s);
  // EXPECT here, and break instead of return in the loop, so that cancel and join are still
  // reached: destroying a std::thread that is still joinable ends the program.
  EXPECT_TRUE(armed) << "the reporter's ticker is not on its token's clock";
  for (int i = 0; armed && i < 3; ++i) {
    // Stops a millisecond short of the period first. An extra line written at that point would be
    // left over for the check at the end of the test.
    clock.Advance(1h - 1ms);
    clock.Advance(1ms);
    std::optional<std::string> line = nextLine(written);
    if (!line) {
      ADD_FAILURE() << "no report after period " << i + 1;
      break;
    }
    EXPECT_EQ(line->substr(0, 25), "video stats: state=playin");
  }
  cancel();
  // Joining comes before result is read, since the thread writes it.
  t.join();
  EXPECT_TRUE(base::IsCancellation(result));
  EXPECT_FALSE(written.TryRecv().has_value()) << "one line per period, none before the first";
}

}  // namespace
}  // namespace lumetta::app

namespace lumetta::app {
namespace {

TEST(VerboseReport, EachFurtherTileHasItsLineNamedAfterItsTile) {
  playback::PlaybackStatusSnapshot first;
  first.HasVideo = true;
  first.Video = status(playback::UnitVideo, playback::StatePlaying, 1, 0);
  playback::PlaybackStatusSnapshot lost;
  lost.HasVideo = true;
  lost.Video = status(playback::UnitVideo, playback::StateReconnecting, 4, 3);
  VerboseSources sources{[&] { return first; }, [] { return media(); }, {}, {}};
  // The first entry in tiles is tile 2. Its media figures are filled in, yet without a Has flag it
  // gets no line, and the entry after it is still called tile 3.
  sources.tiles.push_back(
      {[] { return playback::PlaybackStatusSnapshot{}; }, [] { return media(); }});  // tile 2: idle
  sources.tiles.push_back({[&] { return lost; }, [] { return playback::MediaStatsSnapshot{}; }});
  const std::vector<std::string> lines = verboseReport(sources);
  ASSERT_EQ(lines.size(), 2u);
  // The first source's line carries no tile prefix.
  EXPECT_TRUE(lines[0].starts_with("video stats: state=playing")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("tile 3 video stats: state=reconnecting attempt=4 failed=3")) << lines[1];
}

}  // namespace
}  // namespace lumetta::app
