/*
 * Draws a grain index into one packed v210 line and reads it back; both directions must agree on
 * cell width and bit order.
 */
#include "index_code.hpp"

#include <vector>

#include "colour_bars.hpp"
#include "v210.hpp"

namespace lumetta::testsrc {

void PackIndexCodeLine(std::uint64_t index, std::uint32_t width, std::uint8_t* line, std::size_t stride) {
  const std::uint32_t cell = IndexCodeCellWidth(width);
  std::vector<Yuv> px(width, kBlack);
  // A cell width of 0 leaves the line black. At width 1920 a cell is 30 pixels, so the lowest bit
  // covers pixels 1890 to 1919.
  for (std::uint32_t k = 0; cell > 0 && k < kIndexCodeBits; ++k) {
    if ((index >> (kIndexCodeBits - 1 - k)) & 1) {
      for (std::uint32_t x = k * cell; x < (k + 1) * cell; ++x) px[x] = kPeakWhite;
    }
  }
  PackV210Line(px, line, stride);
}

std::optional<std::uint64_t> DecodeIndexCode(const std::uint8_t* line, std::uint32_t width) {
  const std::uint32_t cell = IndexCodeCellWidth(width);
  if (cell == 0) return std::nullopt;
  std::uint64_t index = 0;
  for (std::uint32_t k = 0; k < kIndexCodeBits; ++k) {
    // Each shift moves the earlier cells up, so the first one read ends as bit 63.
    index = index << 1 | (V210Pixel(line, k * cell + cell / 2).y >= kIndexCodeThreshold ? 1 : 0);
  }
  return index;
}

}  // namespace lumetta::testsrc
