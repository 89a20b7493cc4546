#pragma once
// The audio sink that plays sound: planar float32 batches are interleaved and queued on an SDL3
// audio stream. The stream opens on the first batch and reopens when the channel count or rate
// changes; while SDL holds more than maxQueuedBatches batches the caller is held back, which paces
// the reading of the flow to the speed of playback.
//
// Threads: no lock. One producer at a time (the audio or the synchronized worker), and Close only
// after the producers have ended.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "base/token.hpp"
#include "output/audio_backend.hpp"
#include "playback/contracts.hpp"
#include "playback/frames.hpp"

namespace lumetta::output {

extern const base::Error ErrInvalidAudioOutputFormat;  // "invalid audio output format"
extern const base::Error ErrInvalidAudioFrame;         // "invalid audio frame"
extern const base::Error ErrAudioChannelPayloadTooSmall;  // "audio channel payload is too small"
extern const base::Error ErrQueueSDLAudioData;         // "queue SDL audio data"
extern const base::Error ErrOpenSDLAudioStream;        // "open SDL audio stream"
extern const base::Error ErrResumeSDLAudioStream;      // "resume SDL audio stream"

inline constexpr uint32_t kAudioF32LE = 0x8120;  // SDL_AUDIO_F32LE

struct audioFormat {
  int32_t channels = 0;
  int32_t frequency = 0;
  bool operator==(const audioFormat&) const = default;
};

using audioQueueWaitFunc = std::function<base::Error(const base::Token&, std::chrono::nanoseconds)>;

// Waits for d to pass (no error) or the token to end (its error); the timer is stopped on every exit.
base::Error waitForAudioQueue(const base::Token& token, std::chrono::nanoseconds d);

base::Result<audioFormat> audioOutputFormat(const playback::AudioFrame& frame);
base::Result<std::vector<std::uint8_t>> InterleaveF32(const playback::AudioFrame& frame);

class SDLAudioSink final : public playback::AudioSink {
 public:
  SDLAudioSink(sdl::AudioDeviceID deviceID, std::shared_ptr<audioBackend> backend, int32_t maxQueuedBatches,
               std::chrono::nanoseconds queuePoll, audioQueueWaitFunc wait);
  ~SDLAudioSink() override;

  base::Error ConsumeAudio(const base::Token& token, const playback::AudioFrame& frame) override;
  // Destroys the stream if one is open; always succeeds and leaves the sink usable.
  base::Error Close();

  // The format of the open stream; zero when none is open.
  audioFormat format() const { return format_; }

 private:
  base::Error recreateStream(int32_t channels, int32_t frequency);

  sdl::AudioDeviceID deviceID_;
  std::shared_ptr<audioBackend> backend_;
  sdl::AudioStream* stream_ = nullptr;
  audioFormat format_;
  int32_t maxQueuedBatches_;
  std::chrono::nanoseconds queuePoll_;
  audioQueueWaitFunc wait_;
};

}  // namespace lumetta::output
