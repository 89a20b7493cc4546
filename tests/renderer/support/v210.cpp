/*
 * Builds v210 test frames and computes on the CPU the picture the shader should draw from them.
 * PackV210 turns a pixel function into packed lines, and ReadV210 undoes that for one pixel. The
 * reference functions choose a source pixel for each window pixel, read it and pass it through
 * DecodePixel. Nothing is shared between calls. Packing and reading both rest on the same layout:
 * six pixels in four 32-bit words, with one chroma pair for every two pixels.
 */
#include "support/v210.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumetta::renderer::testing {

namespace {
// The first value takes the lowest ten bits. The masks keep an oversized value from spilling into
// its neighbour. For example 512, 64, 512 gives 0x20010200.
uint32_t word(uint16_t a, uint16_t b, uint16_t c) {
  return uint32_t(a & 0x3FF) | (uint32_t(b & 0x3FF) << 10) | (uint32_t(c & 0x3FF) << 20);
}
// Goes through memcpy because the bytes need not be aligned. Words are in host order here and in
// PutGroup, which matches v210 only on a little-endian machine.
uint32_t readWord(const V210Frame& f, size_t offset) {
  uint32_t w;
  std::memcpy(&w, f.Bytes.data() + offset, 4);
  return w;
}
}  // namespace

// Ten-bit codes in the order Y, Cb, Cr: white, yellow, cyan, green, magenta, red, blue, black.
const std::array<YCbCr, 8> kBars100 = {{{940, 512, 512},
                                        {877, 64, 553},
                                        {754, 615, 64},
                                        {691, 167, 105},
                                        {313, 857, 919},
                                        {250, 409, 960},
                                        {127, 960, 471},
                                        {64, 512, 512}}};
// The same colours at three quarters: white has Y 721, and (721 - 64) / 876 is 0.75.
const std::array<YCbCr, 8> kBars75 = {{{721, 512, 512},
                                       {674, 176, 543},
                                       {581, 589, 176},
                                       {534, 253, 207},
                                       {251, 771, 817},
                                       {204, 435, 848},
                                       {111, 848, 481},
                                       {64, 512, 512}}};

// Takes the twelve codes in storage order. Nothing is checked, so the line and group must lie
// inside the frame's bytes.
void PutGroup(V210Frame& f, uint32_t line, uint32_t group, const std::array<uint16_t, 12>& c) {
  const uint32_t w[4] = {word(c[0], c[1], c[2]), word(c[3], c[4], c[5]), word(c[6], c[7], c[8]),
                         word(c[9], c[10], c[11])};
  std::memcpy(f.Bytes.data() + size_t(line) * f.StrideBytes + size_t(group) * 16, w, 16);
}

V210Frame PackV210(uint32_t width, uint32_t height, const std::function<YCbCr(uint32_t, uint32_t)>& pixel,
                   uint32_t strideBytes) {
  V210Frame f;
  f.Width = width;
  f.Height = height;
  // Rounds up to whole groups: width 1280 gives 214 groups and 3424 bytes a line. A given stride
  // must be at least that, or lines overlap and the last one runs past the buffer.
  const uint32_t groups = (width + 5) / 6;
  f.StrideBytes = strideBytes ? strideBytes : groups * 16;
  // Every group is overwritten below, so this fill survives only in the padding, where a stray
  // read gets nonzero codes.
  f.Bytes.assign(size_t(height) * f.StrideBytes, 0xAB);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t g = 0; g < groups; ++g) {
      // Odd pixels contribute only their Y; the chroma of each pair is that of its even pixel, not
      // an average.
      YCbCr p[6];
      for (uint32_t i = 0; i < 6; ++i) {
        const uint32_t x = std::min(g * 6 + i, width - 1);  // a partial group repeats the last pixel
        p[i] = pixel(x, y);
      }
      // w0 Cb0 Y0 Cr0 | w1 Y1 Cb1 Y2 | w2 Cr1 Y3 Cb2 | w3 Y4 Cr2 Y5
      PutGroup(f, y, g,
               {p[0].Cb, p[0].Y, p[0].Cr, p[1].Y, p[2].Cb, p[2].Y, p[2].Cr, p[3].Y, p[4].Cb, p[4].Y, p[4].Cr,
                p[5].Y});
    }
  }
  return f;
}

// At width 1920 each bar is 240 pixels wide. If a bar starts at an odd x, its first pixel gets the
// previous bar's chroma, since PackV210 takes chroma from even pixels.
V210Frame BarsFrame(uint32_t width, uint32_t height, const std::array<YCbCr, 8>& bars, uint32_t strideBytes) {
  return PackV210(
      width, height, [&](uint32_t x, uint32_t) { return bars[std::min<uint32_t>(x * 8 / width, 7)]; },
      strideBytes);
}

// Limited-range BT.709 without a transfer function. Full red (250, 409, 960) gives r = 0.2123 +
// 1.5748 * 0.5, about 1, while g and b fall just below 0 and are clamped.
Rgb DecodePixel(YCbCr c) {
  const float yf = (float(c.Y) - 64.0f) / 876.0f;
  const float uf = (float(c.Cb) - 512.0f) / 896.0f;
  const float vf = (float(c.Cr) - 512.0f) / 896.0f;
  const float r = yf + 1.5748f * vf;
  const float g = yf - 0.1873f * uf - 0.4681f * vf;
  const float b = yf + 1.8556f * uf;
  return {std::clamp(r, 0.0f, 1.0f), std::clamp(g, 0.0f, 1.0f), std::clamp(b, 0.0f, 1.0f)};
}

namespace {
// The picture rectangle of a frame fitted into a cell: the bound side fills the cell, the other is
// rounded to whole pixels, and the spare pixels are split with the odd one below or right.
void fitRect(uint32_t width, uint32_t height, uint32_t cellW, uint32_t cellH, uint32_t& x, uint32_t& y,
             uint32_t& w, uint32_t& h) {
  // The smaller scale binds. 1920 x 1080 in an 800 x 800 cell gives sx 0.417, so h is 450 and y is
  // 175.
  const double sx = double(cellW) / width, sy = double(cellH) / height;
  w = cellW;
  h = cellH;
  if (sx <= sy) {
    h = std::clamp<uint32_t>(uint32_t(std::floor(height * sx + 0.5)), 1, cellH);
  } else {
    w = std::clamp<uint32_t>(uint32_t(std::floor(width * sy + 0.5)), 1, cellW);
  }
  x = (cellW - w) / 2;
  y = (cellH - h) / 2;
}
// The shader's nearest-neighbour step: (i + 0.5) * count / n in float, truncated.
uint32_t nearest(uint32_t i, uint32_t n, uint32_t count) {
  const float s = (float(i) + 0.5f) * float(count) / float(n);
  return std::min(uint32_t(s), count - 1);
}
}  // namespace

Sample FitSample(uint32_t width, uint32_t height, uint32_t winW, uint32_t winH, uint32_t px, uint32_t py) {
  uint32_t x, y, w, h;
  fitRect(width, height, winW, winH, x, y, w, h);
  // Testing the bounds first keeps the unsigned subtractions below from wrapping.
  if (px < x || px >= x + w || py < y || py >= y + h) return {};
  return {true, nearest(px - x, w, width), nearest(py - y, h, height)};
}

YCbCr ReadV210(const V210Frame& f, uint32_t x, uint32_t y) {
  // The stride counts in whole words, so this agrees with PutGroup for strides that are a multiple
  // of four.
  const size_t base = size_t(y) * (f.StrideBytes / 4) * 4 + size_t(x / 6) * 16;
  uint32_t w[4];
  for (int i = 0; i < 4; ++i) w[i] = readWord(f, base + 4 * i);
  auto c = [&](int wi, int slot) { return uint16_t((w[wi] >> (10 * slot)) & 0x3FF); };
  // Pixel 8 is the third of group 1: its Y is in word 1, slot 2, and it shares Cb and Cr with
  // pixel 9.
  switch (x % 6) {
    case 0:
      return {c(0, 1), c(0, 0), c(0, 2)};
    case 1:
      return {c(1, 0), c(0, 0), c(0, 2)};
    case 2:
      return {c(1, 2), c(1, 1), c(2, 0)};
    case 3:
      return {c(2, 1), c(1, 1), c(2, 0)};
    case 4:
      return {c(3, 0), c(2, 2), c(3, 1)};
    default:
      return {c(3, 2), c(2, 2), c(3, 1)};
  }
}

std::vector<Rgb> ReferenceDecode(const V210Frame& f, uint32_t winW, uint32_t winH) {
  std::vector<Rgb> out(size_t(winW) * winH);
  for (uint32_t py = 0; py < winH; ++py) {
    for (uint32_t px = 0; px < winW; ++px) {
      Sample s = FitSample(f.Width, f.Height, winW, winH, px, py);
      out[size_t(py) * winW + px] = s.Inside ? DecodePixel(ReadV210(f, s.X, s.Y)) : Rgb{};
    }
  }
  return out;
}

// Tiles are painted in order, so a later one wins where cells overlap. A tile without a frame
// leaves its cell as it was.
std::vector<Rgb> ReferenceTiles(const std::vector<ReferenceTile>& tiles, uint32_t winW, uint32_t winH) {
  const Rgb clear{0.025f, 0.03f, 0.04f};
  std::vector<Rgb> out(size_t(winW) * winH, clear);
  // Works in 64 bits so a negative start compares correctly: start -100 with size 300 covers
  // window pixels 0 to 199.
  auto inside = [](int64_t p, int32_t start, uint32_t size) {
    return p >= start && p < int64_t{start} + size;
  };
  for (const ReferenceTile& t : tiles) {
    if (!t.Frame) continue;
    for (uint32_t py = 0; py < winH; ++py) {
      for (uint32_t px = 0; px < winW; ++px) {
        if (!inside(px, t.CellX, t.CellW) || !inside(py, t.CellY, t.CellH)) continue;
        Rgb& o = out[size_t(py) * winW + px];
        if (!inside(px, t.PicX, t.PicW) || !inside(py, t.PicY, t.PicH)) {
          o = Rgb{};
          continue;
        }
        // Measured from the picture's own origin even when that is off the window: with PicX -100,
        // window pixel 0 is step 100.
        const uint32_t sx = nearest(uint32_t(int64_t{px} - t.PicX), t.PicW, t.Frame->Width);
        const uint32_t sy = nearest(uint32_t(int64_t{py} - t.PicY), t.PicH, t.Frame->Height);
        o = DecodePixel(ReadV210(*t.Frame, sx, sy));
      }
    }
  }
  return out;
}

}  // namespace lumetta::renderer::testing
