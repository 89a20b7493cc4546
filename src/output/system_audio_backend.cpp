/*
 * Passes stream operations on to SDL through sdl::Entries() and hands its results back, leaving
 * the sink to test for failure and fetch the text with Error(). Only DeviceBuffer computes
 * something, turning a frame count into a time.
 */
#include "output/audio_backend.hpp"

namespace lumetta::output {

void systemAudioBackend::Destroy(sdl::AudioStream* stream) {
  sdl::Entries().SDL_DestroyAudioStream(stream);
}

std::string systemAudioBackend::Error() {
  return sdl::GetError();
}

sdl::AudioStream* systemAudioBackend::Open(sdl::AudioDeviceID device, const sdl::AudioSpec& audioSpec) {
  // The null callback means the stream gets its data only through Put.
  return sdl::Entries().SDL_OpenAudioDeviceStream(device, &audioSpec, nullptr, nullptr);
}

bool systemAudioBackend::Put(sdl::AudioStream* stream, std::span<const std::uint8_t> bytes) {
  // The sink never hands more than INT32_MAX bytes (it refuses larger batches).
  return sdl::Entries().SDL_PutAudioStreamData(stream, bytes.data(), static_cast<int>(bytes.size()));
}

int32_t systemAudioBackend::Queued(sdl::AudioStream* stream) {
  return sdl::Entries().SDL_GetAudioStreamQueued(stream);
}

bool systemAudioBackend::Resume(sdl::AudioStream* stream) {
  return sdl::Entries().SDL_ResumeAudioStreamDevice(stream);
}

bool systemAudioBackend::SetFrequencyRatio(sdl::AudioStream* stream, float ratio) {
  return sdl::Entries().SDL_SetAudioStreamFrequencyRatio(stream, ratio);
}

base::Duration systemAudioBackend::DeviceBuffer(sdl::AudioStream* stream) {
  sdl::AudioSpec format;
  int frames = 0;
  const sdl::AudioDeviceID device = sdl::Entries().SDL_GetAudioStreamDevice(stream);
  // The frequency test also guards the division below; any failure here reads as an unknown
  // buffer.
  if (device == 0 || !sdl::Entries().SDL_GetAudioDeviceFormat(device, &format, &frames) || frames <= 0 ||
      format.Freq <= 0) {
    return base::Duration(0);
  }
  // 1024 frames at 48000 Hz give 21333333 ns.
  return base::Duration(static_cast<base::Duration::rep>(frames) * 1'000'000'000 / format.Freq);
}

}  // namespace lumetta::output
