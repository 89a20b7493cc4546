#pragma once
// The `channels` file of an audio flow: channelCount rings of L samples, channel-major, no header.
// A window (index, count) covers ring slots (index − count) mod L … (index − 1) mod L, which wrap
// into at most two fragments.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mxl/mapped_file.hpp"
#include "mxl/records.hpp"
#include "mxl/status_or.hpp"

namespace lumetta::mxl {

class SampleRing {
 public:
  SampleRing() = default;

  // Maps the file read-only. Requires at least one channel, L ≥ 2 and a file of exactly
  // channelCount × L × w bytes with a word size w of 4 or 8 (else UNKNOWN; missing: UNKNOWN too, as
  // a published flow always has it).
  static StatusOr<SampleRing> OpenForReading(const std::string& path, std::uint32_t channelCount,
                                             std::uint32_t bufferLength);
  // Read-write with a shared lock, for a writer joining a flow whose word size it knows.
  static StatusOr<SampleRing> OpenForWriting(const std::string& path, std::uint32_t channelCount,
                                             std::uint32_t bufferLength, std::size_t wordSize);
  static SampleRing Adopt(MappedFile file, std::uint32_t channelCount, std::uint32_t bufferLength,
                          std::size_t wordSize);

  // The file size for a geometry, or 0 when it overflows.
  static std::size_t FileSize(std::uint32_t channelCount, std::uint32_t bufferLength, std::size_t wordSize);

  std::uint32_t channels() const { return channels_; }
  std::uint32_t length() const { return length_; }
  std::size_t wordSize() const { return word_; }
  const MappedFile& mapping() const { return map_; }

  // The window's fragments; count must be 1 … L.
  mxlMutableWrappedMultiBufferSlice Window(std::uint64_t index, std::size_t count) const;

 private:
  MappedFile map_;
  std::uint32_t channels_ = 0;
  std::uint32_t length_ = 0;
  std::size_t word_ = 0;
};

}  // namespace lumetta::mxl
