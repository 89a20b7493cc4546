#pragma once
// One video grain as a source reads it.
#include <cstdint>
#include <span>
#include <string>

namespace lumetta::source {

using Bytes = std::span<const std::uint8_t>;

struct VideoSourceFrame {
  std::uint64_t Index = 0;   // grain index as the library reports it
  std::uint32_t Width = 0;   // from the flow definition
  std::uint32_t Height = 0;  // from the flow definition
  std::uint32_t Stride = 0;  // bytes per line of the first plane, from the flow info
  std::uint32_t Size = 0;    // grain size in bytes as the library reports it
  bool Invalid = false;      // bit 0 of the grain flags
  std::string Label;
  std::int64_t FrameRateNumerator = 0;
  std::int64_t FrameRateDenominator = 0;
  // The grain's bytes in the flow's shared memory, not copied; empty when the library gives no
  // pointer or a size of 0. Valid while the source is open and until the writer reuses the slot.
  Bytes Payload;
};

}  // namespace lumetta::source
