#pragma once
// How late the media is when it leaves Lumetta: the age of a video grain when the frame loop takes
// it for presentation, and the audio latency from a sample's timestamp to the device (its age when
// queued plus the sound queued before it). Measured on the worker threads around the hand-off;
// judged in grain periods: below 2 good, below 5 late, 5 and more far behind.
//
// Typical use:
//   auto latency = std::make_shared<LatencyStore>(nowTai);
//   auto video = std::make_shared<VideoLatencySink>(latency, bridge);
//   auto audio = std::make_shared<AudioLatencySink>(latency, device, queuedBefore);
//   LatencySnapshot now = latency->Snapshot();
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/duration.hpp"
#include "playback/contracts.hpp"

namespace lumetta::playback {

// The media clock (TAI ns, the flows' timestamps), injected so tests can drive it.
using MediaClock = std::function<std::int64_t()>;

// The timestamp of index `index` at num/den per second, rounded to nearest; nullopt for a rate that
// cannot place it.
std::optional<std::int64_t> IndexTimestamp(std::uint64_t index, std::int64_t num, std::int64_t den);

enum class LatencyGrade { Good, Late, FarBehind };
// Good below 2 grain periods, Late below 5, FarBehind from 5.
LatencyGrade GradeLatency(base::Duration latency, base::Duration grainPeriod);

struct LatencySnapshot {
  std::optional<base::Duration> video;        // grain age at presentation
  std::optional<base::Duration> audio;        // sample timestamp to the device
  std::optional<base::Duration> grainPeriod;  // of the video flow
};

class LatencyStore {
 public:
  explicit LatencyStore(MediaClock now) : now_(std::move(now)) {}
  void ObserveVideoTaken(const VideoFrame& frame);
  // queuedBefore: the sound already waiting in the output when the batch was added.
  void ObserveAudioQueued(const AudioFrame& batch, base::Duration queuedBefore);
  LatencySnapshot Snapshot() const;

 private:
  MediaClock now_;
  mutable std::mutex mu_;
  LatencySnapshot snapshot_;  // under mu_
};

// Forwards the grain; once the frame loop has taken it, records its age.
class VideoLatencySink final : public VideoSink {
 public:
  VideoLatencySink(std::shared_ptr<LatencyStore> latency, std::shared_ptr<VideoSink> sink)
      : latency_(std::move(latency)), sink_(std::move(sink)) {}
  base::Error ConsumeVideo(const base::Token& token, const VideoFrame& frame) override;

 private:
  std::shared_ptr<LatencyStore> latency_;
  std::shared_ptr<VideoSink> sink_;
};

// Forwards the batch; once it is queued, records the latency of its first sample.
class AudioLatencySink final : public AudioSink {
 public:
  using QueuedFunc = std::function<base::Duration()>;  // the output's queue before the last batch
  AudioLatencySink(std::shared_ptr<LatencyStore> latency, std::shared_ptr<AudioSink> sink, QueuedFunc queued)
      : latency_(std::move(latency)), sink_(std::move(sink)), queued_(std::move(queued)) {}
  base::Error ConsumeAudio(const base::Token& token, const AudioFrame& frame) override;

 private:
  std::shared_ptr<LatencyStore> latency_;
  std::shared_ptr<AudioSink> sink_;
  QueuedFunc queued_;
};

}  // namespace lumetta::playback
