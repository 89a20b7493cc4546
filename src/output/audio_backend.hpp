#pragma once
// The SDL operations the audio sink needs, behind an interface so tests can stand in for SDL.
#include <cstdint>
#include <span>
#include <string>

#include "base/duration.hpp"
#include "sdl/sdl.hpp"

namespace lumetta::output {

class audioBackend {
 public:
  virtual ~audioBackend() = default;
  virtual void Destroy(sdl::AudioStream* stream) = 0;
  virtual std::string Error() = 0;
  // Null on failure.
  virtual sdl::AudioStream* Open(sdl::AudioDeviceID device, const sdl::AudioSpec& audioSpec) = 0;
  // bytes is never empty.
  virtual bool Put(sdl::AudioStream* stream, std::span<const std::uint8_t> bytes) = 0;
  // Queued bytes; negative on failure.
  virtual int32_t Queued(sdl::AudioStream* stream) = 0;
  virtual bool Resume(sdl::AudioStream* stream) = 0;
  // Plays the stream's input faster (above 1) or slower than its rate.
  virtual bool SetFrequencyRatio(sdl::AudioStream* stream, float ratio) = 0;
  // The play time of one buffer of the device the stream plays on: sound that has left the stream
  // but is not heard yet. Zero when the backend cannot tell.
  virtual base::Duration DeviceBuffer(sdl::AudioStream*) { return base::Duration(0); }
};

// The production backend: each operation is one call of the bound SDL3 entry. Stateless.
class systemAudioBackend final : public audioBackend {
 public:
  void Destroy(sdl::AudioStream* stream) override;
  std::string Error() override;
  sdl::AudioStream* Open(sdl::AudioDeviceID device, const sdl::AudioSpec& audioSpec) override;
  bool Put(sdl::AudioStream* stream, std::span<const std::uint8_t> bytes) override;
  int32_t Queued(sdl::AudioStream* stream) override;
  bool Resume(sdl::AudioStream* stream) override;
  bool SetFrequencyRatio(sdl::AudioStream* stream, float ratio) override;
  base::Duration DeviceBuffer(sdl::AudioStream* stream) override;
};

}  // namespace lumetta::output
