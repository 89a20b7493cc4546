/*
 * Turns the raw bytes of a rendered image into integer channel codes and counts the pixels that
 * stray from a floating-point reference. CompareImage drives the rest: for each reference pixel it
 * unpacks the matching four bytes by format, scales the reference colour to the same code range
 * and compares channel by channel. Alpha takes no part.
 */
#include "support/pixels.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace lumetta::renderer::testing {

int MaxCode(VkFormat format) {
  return format == VK_FORMAT_A2B10G10R10_UNORM_PACK32 || format == VK_FORMAT_A2R10G10B10_UNORM_PACK32 ? 1023
                                                                                                      : 255;
}

// The index counts pixels, not bytes, so the image must hold at least 4 * (i + 1) bytes; nothing
// here checks it.
Codes PixelCodes(VkFormat format, const std::vector<uint8_t>& img, size_t i) {
  const uint8_t* p = img.data() + 4 * i;
  switch (format) {
    case VK_FORMAT_B8G8R8A8_UNORM:
    case VK_FORMAT_B8G8R8A8_SRGB:
      return {p[2], p[1], p[0]};
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_SRGB:
      return {p[0], p[1], p[2]};
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32: {
      uint32_t w;
      // The packed formats are defined on a 32-bit word in host byte order, so the bytes are
      // copied into one; memcpy avoids assuming that p is aligned. Red is in the low ten bits here
      // and in the high ones in the A2R10G10B10 case.
      std::memcpy(&w, p, 4);
      return {int(w & 0x3FF), int((w >> 10) & 0x3FF), int((w >> 20) & 0x3FF)};
    }
    case VK_FORMAT_A2R10G10B10_UNORM_PACK32: {
      uint32_t w;
      std::memcpy(&w, p, 4);
      return {int((w >> 20) & 0x3FF), int((w >> 10) & 0x3FF), int(w & 0x3FF)};
    }
    default:
      return {-1, -1, -1};
  }
}

Codes ToCodes(const Rgb& c, int maxCode) {
  // Rounds to nearest with halves away from zero: 0.5 becomes 128 of 255 and 512 of 1023.
  auto q = [&](float v) { return int(std::lround(double(v) * maxCode)); };
  return {q(c.R), q(c.G), q(c.B)};
}

Comparison CompareImage(VkFormat format, const std::vector<uint8_t>& image, const std::vector<Rgb>& reference,
                        uint32_t width, int tolerance) {
  Comparison out;
  const int maxCode = MaxCode(format);
  for (size_t i = 0; i < reference.size(); ++i) {
    const Codes got = PixelCodes(format, image, i);
    const Codes want = ToCodes(reference[i], maxCode);
    if (std::abs(got.R - want.R) > tolerance || std::abs(got.G - want.G) > tolerance ||
        std::abs(got.B - want.B) > tolerance) {
      // Only the first eight differences are described, which keeps a wholly wrong image from
      // flooding the test log; the count still covers them all.
      if (out.Mismatches < 8) {
        out.First += fmt::format("({},{}) got {},{},{} want {},{},{}\n", i % width, i / width, got.R, got.G,
                                 got.B, want.R, want.G, want.B);
      }
      ++out.Mismatches;
    }
  }
  return out;
}

}  // namespace lumetta::renderer::testing
