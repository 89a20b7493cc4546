#pragma once
// Pass-through sinks that record every frame in the media statistics store before forwarding it,
// whatever the downstream sink then answers.
#include <memory>

#include "playback/contracts.hpp"
#include "playback/media_stats.hpp"

namespace lumetta::playback {

extern const base::Error ErrStatsSinkWithoutSink;  // "statistics sink has no downstream sink"

class VideoStatsSink final : public VideoSink {
 public:
  VideoStatsSink() = default;
  VideoStatsSink(std::shared_ptr<MediaStatsStore> stats, std::shared_ptr<VideoSink> sink)
      : Stats(std::move(stats)), Sink(std::move(sink)) {}

  base::Error ConsumeVideo(const base::Token& token, const VideoFrame& frame) override;

  std::shared_ptr<MediaStatsStore> Stats;  // may be empty: nothing is recorded
  std::shared_ptr<VideoSink> Sink;
};

class AudioStatsSink final : public AudioSink {
 public:
  AudioStatsSink() = default;
  AudioStatsSink(std::shared_ptr<MediaStatsStore> stats, std::shared_ptr<AudioSink> sink)
      : Stats(std::move(stats)), Sink(std::move(sink)) {}

  base::Error ConsumeAudio(const base::Token& token, const AudioFrame& frame) override;

  std::shared_ptr<MediaStatsStore> Stats;
  std::shared_ptr<AudioSink> Sink;
};

}  // namespace lumetta::playback
