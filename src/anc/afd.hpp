#pragma once
// ST 2016 active format description (0x41/0x05): eight user data words; word 1 carries the AFD code
// in b6-b3 and the coded frame's aspect in b2 (0 4:3, 1 16:9), word 4 the bar flags, words 5-8 the
// bar values.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumetta::anc {

struct Afd {
  std::uint8_t Code = 0;  // 0-15
  bool Wide = false;      // coded frame 16:9
  std::uint8_t BarFlags = 0;
  std::uint16_t BarValue1 = 0, BarValue2 = 0;
};

// Nothing unless there are eight words.
std::optional<Afd> DecodeAfd(std::span<const std::uint16_t> udw);
std::vector<std::uint16_t> EncodeAfd(const Afd& afd);

}  // namespace lumetta::anc
