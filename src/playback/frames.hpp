#pragma once
// The records that carry media from a reader to a sink.
//
// Payload and Samples may point into memory the reader owns (the flow's shared memory): they are
// valid for the duration of the sink call that receives the frame. A sink that needs the bytes
// after it returns copies them; the worker never holds a frame across reads.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumetta::playback {

using Bytes = std::span<const std::uint8_t>;

// One video grain as read from a flow.
struct VideoFrame {
  std::uint64_t Index = 0;   // grain index in the flow
  std::uint32_t Width = 0;   // pixels
  std::uint32_t Height = 0;  // lines
  std::uint32_t Stride = 0;  // bytes per line of the v210 payload
  std::uint32_t Size = 0;    // payload size in bytes as the flow reports it
  bool Invalid = false;      // the writer marked the grain invalid
  std::string Label;
  std::int64_t FrameRateNumerator = 0;
  std::int64_t FrameRateDenominator = 0;
  Bytes Payload;  // the grain's v210 bytes
  // Synchronized playback only: when the sound that starts with this grain will be heard, so the
  // picture can be held back to meet it. Empty when nothing is known about its sound.
  std::optional<std::chrono::steady_clock::time_point> SoundDue;
};

// One batch of planar audio samples.
struct AudioFrame {
  std::uint64_t Index = 0;        // index of the batch's first sample in the flow
  std::uint64_t SampleCount = 0;  // samples per channel
  std::uint64_t Channels = 0;
  std::string Label;
  std::int64_t SampleRateNumerator = 0;
  std::int64_t SampleRateDenominator = 0;
  std::vector<Bytes> Samples;  // one buffer per channel, SampleCount 32-bit floats each
};

// One synchronized step read from a group: a piece of a grain's audio, and the grain's picture with
// its first piece. The pieces of one grain follow each other without gap or overlap.
struct SyncFrame {
  VideoFrame Video;  // meaningful only when HasPicture
  AudioFrame Audio;
  bool HasPicture = true;  // false for the pieces after a grain's first
};

}  // namespace lumetta::playback
