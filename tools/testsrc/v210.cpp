/*
 * Packs pixels into v210 words and reads single pixels back. The two functions mirror each other's
 * field positions, so a change to one must be matched in the other. An even pixel survives the
 * round trip whole; an odd one comes back with its left neighbour's chroma.
 */
#include "v210.hpp"

#include <cstring>

namespace lumetta::testsrc {

namespace {

// memcpy allows any alignment; the bytes are taken in host order.
std::uint32_t word(const std::uint8_t* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

void putWord(std::uint8_t* p, std::uint32_t w) {
  std::memcpy(p, &w, 4);
}

std::uint16_t field(std::uint32_t w, int shift) {
  return static_cast<std::uint16_t>((w >> shift) & 0x3FF);
}

}  // namespace

void PackV210Line(std::span<const Yuv> pixels, std::uint8_t* line, std::size_t stride) {
  // This clears the padding too; stride must hold 16 bytes for each started group of six.
  std::memset(line, 0, stride);
  const std::size_t n = pixels.size();
  // Past the last pixel a group repeats it, so a partial group holds no stray codes.
  auto px = [&](std::size_t i) -> const Yuv& { return pixels[i < n ? i : n - 1]; };
  for (std::size_t g = 0; g * 6 < n; ++g) {
    const std::size_t x = g * 6;
    std::uint8_t* p = line + g * 16;
    const Yuv &a = px(x), &b = px(x + 1), &c = px(x + 2), &d = px(x + 3), &e = px(x + 4), &f = px(x + 5);
    // Codes are not masked, so one above 1023 would spill into the next field.
    putWord(p + 0, a.cb | std::uint32_t(a.y) << 10 | std::uint32_t(a.cr) << 20);
    putWord(p + 4, b.y | std::uint32_t(c.cb) << 10 | std::uint32_t(c.y) << 20);
    putWord(p + 8, c.cr | std::uint32_t(d.y) << 10 | std::uint32_t(e.cb) << 20);
    putWord(p + 12, e.y | std::uint32_t(e.cr) << 10 | std::uint32_t(f.y) << 20);
  }
}

Yuv V210Pixel(const std::uint8_t* line, std::uint32_t x) {
  const std::uint8_t* p = line + (x / 6) * 16;
  const std::uint32_t w0 = word(p), w1 = word(p + 4), w2 = word(p + 8), w3 = word(p + 12);
  // Pixel 9, for example, is number 3 of group 1: luma from w2, chroma shared with pixel 8.
  switch (x % 6) {
    case 0:
      return {field(w0, 10), field(w0, 0), field(w0, 20)};
    case 1:
      return {field(w1, 0), field(w0, 0), field(w0, 20)};
    case 2:
      return {field(w1, 20), field(w1, 10), field(w2, 0)};
    case 3:
      return {field(w2, 10), field(w1, 10), field(w2, 0)};
    case 4:
      return {field(w3, 0), field(w2, 20), field(w3, 10)};
    default:
      return {field(w3, 20), field(w2, 20), field(w3, 10)};
  }
}

}  // namespace lumetta::testsrc
