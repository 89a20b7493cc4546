#pragma once
// The audio sink that plays sound: planar float32 batches are interleaved and queued on an SDL3
// audio stream. The stream opens on the first batch and reopens when the channel count or rate
// changes; while SDL holds more than the queue limit (a play time) the caller is held back, which
// paces the reading of the flow to the speed of playback. With a steering target the queue is held
// at that length by following the device's clock (audio_rate_steering.hpp).
//
// Threads: no lock. One producer at a time (the audio or the synchronized worker), and Close only
// after the producers have ended.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/duration.hpp"
#include "base/error.hpp"
#include "base/pause.hpp"
#include "base/token.hpp"
#include "output/audio_backend.hpp"
#include "output/audio_rate_steering.hpp"
#include "playback/contracts.hpp"
#include "playback/frames.hpp"

namespace lumetta::output {

extern const base::Error ErrInvalidAudioOutputFormat;     // "invalid audio output format"
extern const base::Error ErrInvalidAudioFrame;            // "invalid audio frame"
extern const base::Error ErrAudioChannelPayloadTooSmall;  // "audio channel payload is too small"
extern const base::Error ErrQueueSDLAudioData;            // "queue SDL audio data"
extern const base::Error ErrOpenSDLAudioStream;           // "open SDL audio stream"
extern const base::Error ErrResumeSDLAudioStream;         // "resume SDL audio stream"

inline constexpr uint32_t kAudioF32LE = 0x8120;  // SDL_AUDIO_F32LE

// A device that takes nothing from a full queue for this long is stalled (ErrAudioOutputStalled,
// inside audioOutputUnavailable): with the queue limit it is said within a second of the device
// stopping. Later batches are refused at once until the device takes sound again.
inline constexpr base::Duration kAudioStallAfter = std::chrono::milliseconds(500);

struct audioFormat {
  int32_t channels = 0;
  int32_t frequency = 0;
  bool operator==(const audioFormat&) const = default;
};

// How much sound may wait in SDL.
struct audioQueuePolicy {
  base::Duration maxQueued{0};  // the caller waits while more than this is queued
  audioSteering steering;       // a target of 0 leaves the rate alone
};

// What the output measured at the last batch, for the statistics.
struct audioOutputFigures {
  base::Duration queued{0};     // before the batch was added
  base::Duration ahead{0};      // queued before the batch's first sample once it was put (with any padding)
  double driftPpm = 0;          // see driftPpm()
  double ratio = 1;             // playback rate set on the stream
  std::uint64_t dropped = 0;    // samples dropped since the sink was made
  std::uint64_t padded = 0;     // samples of silence added since the sink was made
  base::Duration target{0};     // the queue length steered to
  std::uint64_t underruns = 0;  // queues that ran dry while sound was flowing
  base::Duration deviceBuffer{0};  // one buffer of the device; zero when unknown
};
// How long the last batch's first sample takes to be heard: what waits before it in the stream,
// then at most one device buffer.
inline base::Duration outputLatency(const audioOutputFigures& f) {
  return f.ahead + f.deviceBuffer;
}
using audioOutputObserver = std::function<void(const audioOutputFigures&)>;

// The pause while the device's queue drains; the assembly's real one is base::Pause.
using audioQueueWaitFunc = base::PauseFunc;

base::Result<audioFormat> audioOutputFormat(const playback::AudioFrame& frame);
base::Result<std::vector<std::uint8_t>> InterleaveF32(const playback::AudioFrame& frame);

class SDLAudioSink final : public playback::AudioSink {
 public:
  SDLAudioSink(sdl::AudioDeviceID deviceID, std::shared_ptr<audioBackend> backend, audioQueuePolicy policy,
               std::chrono::nanoseconds queuePoll, audioQueueWaitFunc wait,
               audioOutputObserver observer = {});
  ~SDLAudioSink() override;

  base::Error ConsumeAudio(const base::Token& token, const playback::AudioFrame& frame) override;
  // Destroys the stream if one is open; always succeeds and leaves the sink usable.
  base::Error Close();

  // The format of the open stream; zero when none is open.
  audioFormat format() const { return format_; }

 private:
  base::Error recreateStream(int32_t channels, int32_t frequency);
  base::Error stalled(const std::string& detail);
  base::Error steerAndPut(const audioFormat& format, std::span<const std::uint8_t> bytes, int64_t queued);

  sdl::AudioDeviceID deviceID_;
  std::shared_ptr<audioBackend> backend_;
  sdl::AudioStream* stream_ = nullptr;
  audioFormat format_;
  audioQueuePolicy policy_;
  std::chrono::nanoseconds queuePoll_;
  audioQueueWaitFunc wait_;
  audioOutputObserver observer_;
  // The producer's thread only, like the stream.
  audioSteeringState steering_;
  double appliedRatio_ = 1;
  audioOutputFigures figures_;
  std::vector<std::uint8_t> silence_;
  int32_t stalledAt_ = -1;  // bytes queued when the device was found stalled; -1 when it is not
};

}  // namespace lumetta::output
