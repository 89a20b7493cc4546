#pragma once
// MSB-first bit access over a byte span, as ancillary packets are packed. The reader never reads past
// its span: a read that would is refused and leaves the position where it was.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumetta::anc {

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // The next n bits (n ≤ 32) as an unsigned value, or nothing when fewer than n are left.
  std::optional<std::uint32_t> Read(unsigned n);
  std::size_t BitsLeft() const { return bytes_.size() * 8 - pos_; }
  std::size_t Position() const { return pos_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;  // in bits
};

class BitWriter {
 public:
  // Appends the low n bits (n ≤ 32) of value.
  void Write(std::uint32_t value, unsigned n);
  // Zero bits up to the next multiple of `bytes` bytes, counted from the start.
  void PadTo(std::size_t bytes);
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace lumetta::anc
