#pragma once
// Sink wrappers made fresh for each attempt: they remember whether the wrapped sink accepted a
// frame, and announce the first acceptance once. A worker whose attempt became stable counts its
// next failure from 1 again.
#include <functional>
#include <memory>

#include "playback/contracts.hpp"

namespace lumetta::playback {

class stabilityVideoSink final : public VideoSink {
 public:
  stabilityVideoSink(VideoSink& sink, std::function<void()> onStable)
      : sink(sink), onStable(std::move(onStable)) {}

  base::Error ConsumeVideo(const base::Token& token, const VideoFrame& frame) override {
    base::Error err = sink.ConsumeVideo(token, frame);
    if (!err && !stable) {
      stable = true;
      if (onStable) onStable();
    }
    return err;
  }

  VideoSink& sink;
  std::function<void()> onStable;  // may be empty
  bool stable = false;
};

class stabilityAudioSink final : public AudioSink {
 public:
  stabilityAudioSink(AudioSink& sink, std::function<void()> onStable)
      : sink(sink), onStable(std::move(onStable)) {}

  base::Error ConsumeAudio(const base::Token& token, const AudioFrame& frame) override {
    base::Error err = sink.ConsumeAudio(token, frame);
    if (!err && !stable) {
      stable = true;
      if (onStable) onStable();
    }
    return err;
  }

  AudioSink& sink;
  std::function<void()> onStable;
  bool stable = false;
};

}  // namespace lumetta::playback
