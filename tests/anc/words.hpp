#pragma once
// User data words from bytes, each with its parity bits, as the suites write their packets.
#include <cstdint>
#include <vector>

#include "anc/payload.hpp"

namespace lumetta::anc::testing {

inline std::vector<std::uint16_t> Words(const std::vector<std::uint8_t>& bytes) {
  return WordsWithParity(bytes);
}

}  // namespace lumetta::anc::testing
