/*
 * Reads and writes bits one at a time, with a bit position that gives both the byte and the place
 * in it.
 */
#include "anc/bit_stream.hpp"

namespace lumetta::anc {

std::optional<std::uint32_t> BitReader::Read(unsigned n) {
  if (n > 32 || n > BitsLeft()) return std::nullopt;
  std::uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i, ++pos_) {
    // Position 10 is byte 1, shifted right by 5.
    const unsigned bit = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
    v = (v << 1) | bit;
  }
  return v;
}

void BitWriter::Write(std::uint32_t value, unsigned n) {
  for (unsigned i = n; i-- > 0; ++pos_) {
    if (pos_ % 8 == 0) bytes_.push_back(0);
    if ((value >> i) & 1u) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (pos_ % 8));
  }
}

void BitWriter::PadTo(std::size_t bytes) {
  // The unit must not be zero; after 10 bits, PadTo(4) adds 22.
  const std::size_t unit = bytes * 8;
  while (pos_ % unit != 0) Write(0, 1);
}

}  // namespace lumetta::anc
