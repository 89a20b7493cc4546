/*
 * Converts between the eight AFD words and an Afd value; both directions use the same bit layout,
 * and encoding adds the word parity last.
 */
#include "anc/afd.hpp"

#include "anc/payload.hpp"

namespace lumetta::anc {

std::optional<Afd> DecodeAfd(std::span<const std::uint16_t> udw) {
  if (udw.size() != 8) return std::nullopt;
  Afd a;
  // Example: a low byte of 0x54 gives code 10 and, from b2, Wide true; EncodeAfd turns these back
  // into 0x54.
  a.Code = (udw[0] >> 3) & 0x0F;
  a.Wide = (udw[0] >> 2) & 1u;
  a.BarFlags = static_cast<std::uint8_t>(udw[3] & 0xFF);
  // The bar values are high byte first, and the mask drops the bits above b7 of each word.
  a.BarValue1 = static_cast<std::uint16_t>((udw[4] & 0xFF) << 8 | (udw[5] & 0xFF));
  a.BarValue2 = static_cast<std::uint16_t>((udw[6] & 0xFF) << 8 | (udw[7] & 0xFF));
  return a;
}

std::vector<std::uint16_t> EncodeAfd(const Afd& a) {
  const std::uint8_t bytes[8] = {static_cast<std::uint8_t>((a.Code & 0x0F) << 3 | (a.Wide ? 0x04 : 0)),
                                 0,
                                 0,
                                 a.BarFlags,
                                 static_cast<std::uint8_t>(a.BarValue1 >> 8),
                                 static_cast<std::uint8_t>(a.BarValue1),
                                 static_cast<std::uint8_t>(a.BarValue2 >> 8),
                                 static_cast<std::uint8_t>(a.BarValue2)};
  return WordsWithParity(bytes);
}

}  // namespace lumetta::anc
