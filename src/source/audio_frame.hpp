#pragma once
// One batch of audio samples as a source reads it (the adapter adds the sample rate).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lumetta::source {

using Bytes = std::span<const std::uint8_t>;

struct AudioFrame {
  std::uint64_t Index = 0;        // the batch's first sample; the window read ends at Index + SampleCount
  std::uint64_t SampleCount = 0;  // samples per channel requested
  std::uint64_t Channels = 0;     // the source's channel count
  std::string Label;
  // One buffer per channel, 4 bytes (a little-endian float) per sample. A channel that did not wrap
  // around the flow's ring is viewed in shared memory; one that wrapped points into joined.
  std::vector<Bytes> Samples;
  // Storage of the wrapped channels' joined bytes, shared by copies of the frame so that Samples
  // stays valid as long as any copy lives.
  std::shared_ptr<const std::vector<std::vector<std::uint8_t>>> joined;
};

}  // namespace lumetta::source
