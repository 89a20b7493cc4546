// A flow file cut under a sink's read (the staging copy, the interleave, a meter) is the writer's
// doing, and a stalled audio device may take sound again once opened anew: the workers reconnect
// and play again, where any other sink error ends their run.
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/mapped_read.hpp"
#include "fakes.hpp"
#include "playback/audio_worker.hpp"
#include "playback/sink_errors.hpp"
#include "playback/sync_worker.hpp"
#include "playback/video_worker.hpp"

namespace lumetta::playback {
namespace {

using namespace testing;
using namespace std::chrono_literals;

const FeedConfig kVideo{"/dev/shm/mxl", "5fbec3b1-1b0f-417d-9059-8b94a47197ed", true};
const FeedConfig kAudio{"/dev/shm/mxl", "b3bb5be7-9fe9-4324-a5bb-4c70e1084449", true};
const RetryPolicy kPolicy{0, 500ms, 5s};

// As a sink reports it: wrapped in its own context.
base::Error truncatedInSink() {
  return base::Wrap(base::ErrMappedFileTruncated, "stage video");
}
base::Error stalledDevice() {
  return base::MakeError(audioOutputUnavailable{
      base::WrapText(ErrAudioOutputStalled, "audio output stalled: the device took no sound for 500ms")});
}

enum class workerKind { Video, Audio, Sync };

// One worker kind; the second frame of its first attempt fails in the sink the row names with the
// row's error.
struct retriedCase {
  std::string name;
  workerKind worker;
  bool videoSinkFails;  // else the audio sink
  std::function<base::Error()> sinkError;
  std::string failedText;  // the reconnecting status's error
};

template <class Frame>
std::vector<OpenStep<Frame>> twoAttempts(Frame a, Frame b, Frame c) {
  return {Opens<Frame>({a, b}), Opens<Frame>({c})};
}

base::Error runWorker(const retriedCase& c, const base::Token& t, FakeVideoSink& video, FakeAudioSink& audio,
                      StatusRecorder& rec, FakeWait& wait) {
  (c.videoSinkFails ? video.failOn : audio.failOn)[2] = c.sinkError();
  // The fakes outlive the run: the workers share them without owning them.
  auto videoSink = std::shared_ptr<VideoSink>(std::shared_ptr<VideoSink>{}, &video);
  auto audioSink = std::shared_ptr<AudioSink>(std::shared_ptr<AudioSink>{}, &audio);
  switch (c.worker) {
    case workerKind::Video: {
      auto factory = std::make_shared<FakeVideoFactory>(twoAttempts(vframe(1), vframe(2), vframe(3)));
      return (*NewVideoWorker(factory, videoSink, kPolicy, retryAll(), rec.observer(), wait.func()))
          ->Run(t, kVideo);
    }
    case workerKind::Audio: {
      auto factory = std::make_shared<FakeAudioFactory>(twoAttempts(aframe(1), aframe(2), aframe(3)));
      return (*NewAudioWorker(factory, audioSink, kPolicy, retryAll(), rec.observer(), wait.func()))
          ->Run(t, kAudio);
    }
    case workerKind::Sync: {
      auto factory = std::make_shared<FakeSyncFactory>(twoAttempts(sframe(1), sframe(2), sframe(3)));
      base::FakeClock clock;
      return (*NewSyncWorker(factory, videoSink, audioSink, kPolicy, retryAll(), rec.observer(), wait.func(),
                             &clock))
          ->Run(t, kVideo, kAudio);
    }
  }
  return base::NewError("no such worker");
}

std::vector<retriedCase> cases() {
  const std::string truncatedVideo = "consume video: stage video: flow file truncated";
  const std::string truncatedAudio = "consume audio: stage video: flow file truncated";
  return {
      {"VideoSink", workerKind::Video, true, truncatedInSink, truncatedVideo},
      {"AudioSink", workerKind::Audio, false, truncatedInSink, truncatedAudio},
      {"AudioDeviceStalled", workerKind::Audio, false, stalledDevice,
       "consume audio: audio output stalled: the device took no sound for 500ms"},
      {"SyncVideoSink", workerKind::Sync, true, truncatedInSink, truncatedVideo},
      {"SyncAudioSink", workerKind::Sync, false, truncatedInSink, truncatedAudio},
  };
}

class RetriedSinkErrorTest : public ::testing::TestWithParam<retriedCase> {};

TEST_P(RetriedSinkErrorTest, TheWorkerReconnectsAndPlaysAgain) {
  FakeVideoSink video;
  FakeAudioSink audio;
  StatusRecorder rec;
  FakeWait wait;
  auto [token, cancel] = base::WithCancel(base::Token());
  auto result = std::async(std::launch::async,
                           [&, t = token] { return runWorker(GetParam(), t, video, audio, rec, wait); });
  const bool playsAgain =
      rec.awaitMatch([](const Status& s) { return s.State == StatePlaying && s.Attempt == 2; });
  cancel();
  EXPECT_TRUE(base::IsCancellation(result.get()));
  ASSERT_TRUE(playsAgain);
  EXPECT_EQ(rows(rec.all()), (std::vector<StatusRow>{
                                 {StateConnecting, 1},
                                 {StatePlaying, 1},
                                 {StateReconnecting, 2, 1, 500ms, GetParam().failedText},
                                 {StateReconnecting, 2},
                                 {StatePlaying, 2},
                                 {StateStopping},
                                 {StateIdle},
                             }));
}

INSTANTIATE_TEST_SUITE_P(EveryWorker, RetriedSinkErrorTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumetta::playback
