// --verbose: the per-second lines of each worker, and the thread that writes them.
#include "app/loop/verbose_report.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "base/chan.hpp"

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;

// Compares the lines made from hand-built snapshots with their exact text, then runs the reporting
// loop on a thread in real time. status() and media() supply the figures, and a Has flag on the
// status snapshot decides whether a worker gets a line. The loop takes its data and gives its
// output through callbacks; the lines reach the test over a channel until the token is cancelled.
playback::Status status(playback::Unit unit, playback::State state, std::int64_t attempt,
                        std::int64_t failed) {
  playback::Status s;
  s.Unit = unit;
  s.State = state;
  s.Attempt = attempt;
  s.FailedAttempts = failed;
  return s;
}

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
  m.Audio.SampleCount = 480;
  m.Audio.BatchDuration = 10ms;
  return m;
}

TEST(VerboseLines, OneLinePerWorkerWithItsFigures) {
  playback::PlaybackStatusSnapshot st;
  EXPECT_TRUE(verboseLines(st, media()).empty());

  st.HasVideo = true;
  st.Video = status(playback::UnitVideo, playback::StatePlaying, 1, 0);
  st.HasAudio = true;
  st.Audio = status(playback::UnitAudio, playback::StateReconnecting, 3, 2);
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
  // Empty media figures still give a line, because the line depends on HasSync; the missing parts
  // are put into words.
  EXPECT_EQ(verboseLines(sync, playback::MediaStatsSnapshot{}),
            (std::vector<std::string>{
                "sync stats: state=connecting attempt=1 failed=0 video no frames yet audio no samples yet"}));
}

TEST(VerboseReport, WritesEveryPeriodUntilTheTokenEnds) {
  base::Chan<std::string> written(64);
  playback::PlaybackStatusSnapshot st;
  st.HasVideo = true;
  st.Video = status(playback::UnitVideo, playback::StatePlaying, 1, 0);
  VerboseSources sources{[&] { return st; }, [] { return media(); },
                         [&](const std::string& line) { written.TrySend(line); }};
  auto [token, cancel] = base::WithCancel(base::Token());
  base::Error result;
  // With a period of 1ms more than three lines may be written before the cancel takes effect; the
  // test leaves the extra ones unread.
  std::thread t([&, tok = token] { result = runVerboseReport(tok, sources, 1ms); });
  // The first 25 characters end one letter short of "playing", which is enough to tell the worker
  // and its state.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(written.Recv()->substr(0, 25), "video stats: state=playin");
  cancel();
  // The thread writes result and uses the locals above by reference, so it must have ended before
  // result is read and they go away.
  t.join();
  EXPECT_TRUE(base::IsCancellation(result));
}

}  // namespace
}  // namespace lumetta::app
