#pragma once
// The grain index, drawn in the top band of every picture so that a reader can tell which grain it
// holds without the grain header.
//
// The band is 64 cells wide, one per bit of the 64-bit index, most significant bit first. Cell k
// covers pixels [k × c, (k + 1) × c) with c = floor(width / 64); a one is peak white (Y 940), a zero
// black (Y 64); pixels right of the last cell are black; chroma is neutral (512). To decode, read
// the luma of pixel k × c + c / 2 on any line of the band (its lines are identical): Y ≥ 502 is a one.
// Pictures narrower than 64 pixels carry no code.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace lumetta::testsrc {

inline constexpr std::uint32_t kIndexCodeBits = 64;
inline constexpr std::uint16_t kIndexCodeThreshold = 502;

constexpr std::uint32_t IndexCodeCellWidth(std::uint32_t width) {
  return width / kIndexCodeBits;
}

// One packed v210 line of the band for `index`.
void PackIndexCodeLine(std::uint64_t index, std::uint32_t width, std::uint8_t* line, std::size_t stride);

// The index read back from a packed line of the band; nullopt when the picture is too narrow.
std::optional<std::uint64_t> DecodeIndexCode(const std::uint8_t* line, std::uint32_t width);

}  // namespace lumetta::testsrc
