#pragma once
// Reading rendered pixels back as integer codes and comparing them with a reference.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "renderer/vk.hpp"
#include "support/v210.hpp"

namespace lumetta::renderer::testing {

struct Codes {
  int R = 0, G = 0, B = 0;
  bool operator==(const Codes&) const = default;
};
inline void PrintTo(const Codes& c, std::ostream* os) {
  *os << "(" << c.R << "," << c.G << "," << c.B << ")";
}

// The largest code of one channel of the format (255 or 1023).
int MaxCode(VkFormat format);
// Pixel i of an image read back in the format's own 4-byte layout.
Codes PixelCodes(VkFormat format, const std::vector<uint8_t>& image, size_t i);
Codes ToCodes(const Rgb& c, int maxCode);

// Every pixel within `tolerance` codes of the reference; the text lists the first differences.
struct Comparison {
  size_t Mismatches = 0;
  std::string First;
};
Comparison CompareImage(VkFormat format, const std::vector<uint8_t>& image, const std::vector<Rgb>& reference,
                        uint32_t width, int tolerance = 1);

}  // namespace lumetta::renderer::testing
