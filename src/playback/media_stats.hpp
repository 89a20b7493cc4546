#pragma once
// Figures about the media itself (geometry, declared and measured frame rate, frame interval,
// invalid frames, audio rate and batch length), recorded on the worker threads by the statistics
// sinks and read by the overlay. Each kind's figures belong to one feed: after a feed stops the last
// values stay, and the first frame of another feed clears them before it is counted.
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/clock.hpp"
#include "base/duration.hpp"
#include "playback/config.hpp"
#include "playback/frames.hpp"

namespace lumetta::playback {

struct VideoMediaStats {
  bool Available = false;  // at least one frame was observed
  FeedConfig Source;       // the feed the figures were measured on (Active unused); empty: unknown
  std::string Label;
  std::uint64_t Index = 0;
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint32_t Stride = 0;
  std::uint32_t PayloadSize = 0;
  double DeclaredFPS = 0;
  double ReceivedFPS = 0;     // over the last completed window of at least 1 s
  base::Duration FrameDT{0};  // between the last two frames' arrivals
  std::uint64_t Invalid = 0;  // frames observed with Invalid set, since start
};

struct AudioMediaStats {
  bool Available = false;
  FeedConfig Source;
  std::string Label;
  std::uint64_t Index = 0;
  double SampleRateHz = 0;
  std::uint64_t Channels = 0;
  std::uint64_t SampleCount = 0;
  base::Duration BatchDuration{0};  // play time of the last batch
};

// What the audio output measured at its last batch.
struct AudioOutputStats {
  bool Available = false;
  base::Duration Queued{0};   // sound waiting in the output before the batch was added
  double DriftPpm = 0;        // the device clock's difference from the source's (positive: slower)
  std::uint64_t Dropped = 0;  // samples dropped and silence samples added to hold the queue
  std::uint64_t Padded = 0;
  base::Duration Target{0};        // the queue length held to
  base::Duration DeviceBuffer{0};  // one buffer of the device; zero when unknown
  std::uint64_t Underruns = 0;     // queues that ran dry while sound was flowing
};

struct MediaStatsSnapshot {
  VideoMediaStats Video;
  AudioMediaStats Audio;
  AudioOutputStats Output;
};

class MediaStatsStore {
 public:
  // The clock must outlive the store.
  explicit MediaStatsStore(const base::Clock& now) : now(&now) {}

  // source: the feed the frame came from, as the worker's token carries it.
  void ObserveVideo(const VideoFrame& frame, const FeedConfig& source = {});
  void ObserveAudio(const AudioFrame& batch, const FeedConfig& source = {});
  void ObserveAudioOutput(const AudioOutputStats& output);
  MediaStatsSnapshot Snapshot() const;

 private:
  const base::Clock* now;  // read before taking the lock
  mutable std::shared_mutex mu;
  MediaStatsSnapshot snapshot;                    // under mu
  std::optional<base::SteadyTime> lastVideoAt;    // under mu: arrival of the previous frame
  std::optional<base::SteadyTime> videoWindowAt;  // under mu: start of the frame-rate window
  std::uint64_t videoWindowCount = 0;             // under mu
};

// Whether figures measured on `source` describe `feed`: the same domain and UUID, or a source that
// was not recorded.
bool MeasuredOn(const FeedConfig& source, const FeedConfig& feed);

// On the system clock.
std::shared_ptr<MediaStatsStore> NewMediaStatsStore();
std::shared_ptr<MediaStatsStore> NewMediaStatsStore(const base::Clock& now);

}  // namespace lumetta::playback
