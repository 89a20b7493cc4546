#pragma once
// v210: 4:2:2 10-bit video, six pixels in four little-endian 32-bit words (16 bytes):
//   word 0: Cb0 | Y0 << 10 | Cr0 << 20     word 1: Y1 | Cb2 << 10 | Y2 << 20
//   word 2: Cr2 | Y3 << 10 | Cb4 << 20     word 3: Y4 | Cr4 << 10 | Y5 << 20
// Chroma pair k belongs to pixels 2k and 2k + 1. Lines are padded to whole 128-byte blocks of 48
// pixels (the padding is zero).
#include <cstddef>
#include <cstdint>
#include <span>

namespace lumetta::testsrc {

struct Yuv {
  std::uint16_t y, cb, cr;  // 10-bit codes
};

// Packs one line: luma from every pixel, chroma from the even pixel of each pair.
void PackV210Line(std::span<const Yuv> pixels, std::uint8_t* line, std::size_t stride);

// Pixel x of a packed line (its pair's chroma).
Yuv V210Pixel(const std::uint8_t* line, std::uint32_t x);

}  // namespace lumetta::testsrc
