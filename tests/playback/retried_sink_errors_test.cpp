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

// One worker kind, its sinks and how to run it; the second frame of the first attempt fails in
// the sink named by the row.
struct truncationCase {
  std::string name;
  std::string failedText;  // the reconnecting status's error
  std::function<base::Error(const base::Token&, FakeVideoSink&, FakeAudioSink&, StatusRecorder&, FakeWait&)>
      run;
};

template <class Frame>
std::vector<OpenStep<Frame>> twoAttempts(Frame a, Frame b, Frame c) {
  return {Opens<Frame>({a, b}), Opens<Frame>({c})};
}

std::vector<truncationCase> cases() {
  return {
      {"VideoSink", "consume video: stage video: flow file truncated",
       [](const base::Token& t, FakeVideoSink& video, FakeAudioSink&, StatusRecorder& rec, FakeWait& wait) {
         auto factory = std::make_shared<FakeVideoFactory>(twoAttempts(vframe(1), vframe(2), vframe(3)));
         video.failOn[2] = truncatedInSink();
         auto sink = std::shared_ptr<VideoSink>(std::shared_ptr<VideoSink>{}, &video);
         auto w = *NewVideoWorker(factory, sink, kPolicy, retryAll(), rec.observer(), wait.func());
         return w->Run(t, kVideo);
       }},
      {"AudioSink", "consume audio: stage video: flow file truncated",
       [](const base::Token& t, FakeVideoSink&, FakeAudioSink& audio, StatusRecorder& rec, FakeWait& wait) {
         auto factory = std::make_shared<FakeAudioFactory>(twoAttempts(aframe(1), aframe(2), aframe(3)));
         audio.failOn[2] = truncatedInSink();
         auto sink = std::shared_ptr<AudioSink>(std::shared_ptr<AudioSink>{}, &audio);
         auto w = *NewAudioWorker(factory, sink, kPolicy, retryAll(), rec.observer(), wait.func());
         return w->Run(t, kAudio);
       }},
      {"AudioDeviceStalled", "consume audio: audio output stalled: the device took no sound for 500ms",
       [](const base::Token& t, FakeVideoSink&, FakeAudioSink& audio, StatusRecorder& rec, FakeWait& wait) {
         auto factory = std::make_shared<FakeAudioFactory>(twoAttempts(aframe(1), aframe(2), aframe(3)));
         audio.failOn[2] = stalledDevice();
         auto sink = std::shared_ptr<AudioSink>(std::shared_ptr<AudioSink>{}, &audio);
         auto w = *NewAudioWorker(factory, sink, kPolicy, retryAll(), rec.observer(), wait.func());
         return w->Run(t, kAudio);
       }},
      {"SyncVideoSink", "consume video: stage video: flow file truncated",
       [](const base::Token& t, FakeVideoSink& video, FakeAudioSink& audio, StatusRecorder& rec,
          FakeWait& wait) {
         auto factory = std::make_shared<FakeSyncFactory>(twoAttempts(sframe(1), sframe(2), sframe(3)));
         video.failOn[2] = truncatedInSink();
         static base::FakeClock clock;
         auto w = *NewSyncWorker(factory, std::shared_ptr<VideoSink>(std::shared_ptr<VideoSink>{}, &video),
                                 std::shared_ptr<AudioSink>(std::shared_ptr<AudioSink>{}, &audio), kPolicy,
                                 retryAll(), rec.observer(), wait.func(), &clock);
         return w->Run(t, kVideo, kAudio);
       }},
      {"SyncAudioSink", "consume audio: stage video: flow file truncated",
       [](const base::Token& t, FakeVideoSink& video, FakeAudioSink& audio, StatusRecorder& rec,
          FakeWait& wait) {
         auto factory = std::make_shared<FakeSyncFactory>(twoAttempts(sframe(1), sframe(2), sframe(3)));
         audio.failOn[2] = truncatedInSink();
         static base::FakeClock clock;
         auto w = *NewSyncWorker(factory, std::shared_ptr<VideoSink>(std::shared_ptr<VideoSink>{}, &video),
                                 std::shared_ptr<AudioSink>(std::shared_ptr<AudioSink>{}, &audio), kPolicy,
                                 retryAll(), rec.observer(), wait.func(), &clock);
         return w->Run(t, kVideo, kAudio);
       }},
  };
}

class SinkTruncationTest : public ::testing::TestWithParam<truncationCase> {};

TEST_P(SinkTruncationTest, TheWorkerReconnectsAndPlaysAgain) {
  FakeVideoSink video;
  FakeAudioSink audio;
  StatusRecorder rec;
  FakeWait wait;
  auto [token, cancel] = base::WithCancel(base::Token());
  auto result =
      std::async(std::launch::async, [&, t = token] { return GetParam().run(t, video, audio, rec, wait); });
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

INSTANTIATE_TEST_SUITE_P(EveryWorker, SinkTruncationTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumetta::playback
