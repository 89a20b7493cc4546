#pragma once
// Sink wrappers made fresh for each attempt: they remember whether the wrapped sink accepted a
// frame, and announce the first acceptance once. A worker whose attempt became stable counts its
// next failure from 1 again.
#include <functional>
#include <utility>

#include "playback/contracts.hpp"
#include "playback/data_contracts.hpp"

namespace lumetta::playback {

// What the wrappers share; each kind adds only the call of its sink interface.
template <class Sink>
class stabilitySink : public Sink {
 public:
  stabilitySink(Sink& sink, std::function<void()> onStable) : sink(sink), onStable(std::move(onStable)) {}

  Sink& sink;
  std::function<void()> onStable;  // may be empty
  bool stable = false;

 protected:
  // The wrapped sink's answer, noting the first acceptance on the way.
  base::Error noted(base::Error err) {
    if (!err && !stable) {
      stable = true;
      if (onStable) onStable();
    }
    return err;
  }
};

class stabilityVideoSink final : public stabilitySink<VideoSink> {
 public:
  using stabilitySink::stabilitySink;
  base::Error ConsumeVideo(const base::Token& token, const VideoFrame& frame) override {
    return noted(sink.ConsumeVideo(token, frame));
  }
};

class stabilityAudioSink final : public stabilitySink<AudioSink> {
 public:
  using stabilitySink::stabilitySink;
  base::Error ConsumeAudio(const base::Token& token, const AudioFrame& frame) override {
    return noted(sink.ConsumeAudio(token, frame));
  }
};

class stabilityDataSink final : public stabilitySink<DataSink> {
 public:
  using stabilitySink::stabilitySink;
  base::Error ConsumeData(const base::Token& token, const DataFrame& frame) override {
    return noted(sink.ConsumeData(token, frame));
  }
};

}  // namespace lumetta::playback
