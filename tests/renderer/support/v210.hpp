#pragma once
// Test frames in v210 and a CPU reference of the decode shader's arithmetic.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace lumetta::renderer::testing {

// One pixel's 10-bit codes. In 4:2:2 the chroma of even pixels is the one stored (co-sited); the
// chroma given for odd pixels is ignored when packing.
struct YCbCr {
  uint16_t Y = 64, Cb = 512, Cr = 512;
};

struct V210Frame {
  uint32_t Width = 0, Height = 0, StrideBytes = 0;
  std::vector<uint8_t> Bytes;  // Height * StrideBytes
};

// Packs a frame from per-pixel codes; stride 0 means the smallest stride of whole groups. Unused
// bytes of a line (after its last group) are filled with 0xAB so a decoder that reads them shows.
V210Frame PackV210(uint32_t width, uint32_t height, const std::function<YCbCr(uint32_t x, uint32_t y)>& pixel,
                   uint32_t strideBytes = 0);

// Writes the 12 components of one group (w0..w3 as the v210 table lays them out).
void PutGroup(V210Frame& f, uint32_t line, uint32_t group,
              const std::array<uint16_t, 12>& cbYcrYcbYcrYcbYcrY);

// 100% and 75% colour bars (white, yellow, cyan, green, magenta, red, blue, black), BT.709 10-bit.
extern const std::array<YCbCr, 8> kBars100;
extern const std::array<YCbCr, 8> kBars75;
// Eight equal vertical bars across the width.
V210Frame BarsFrame(uint32_t width, uint32_t height, const std::array<YCbCr, 8>& bars,
                    uint32_t strideBytes = 0);

struct Rgb {
  float R = 0, G = 0, B = 0;
};

// The shader's colour conversion for one pixel's codes, clamped to [0, 1].
Rgb DecodePixel(YCbCr c);

// The shader for a whole target of winW x winH: {inside picture, source x, source y}. Outside the
// picture the pixel is black.
struct Sample {
  bool Inside = false;
  uint32_t X = 0, Y = 0;
};
Sample FitSample(uint32_t width, uint32_t height, uint32_t winW, uint32_t winH, uint32_t px, uint32_t py);

// Reads the codes the decoder would use for pixel (x, y) of a packed frame (chroma co-sited).
YCbCr ReadV210(const V210Frame& f, uint32_t x, uint32_t y);

// Reference image: R, G, B in [0, 1] per target pixel, row-major: the frame fitted into the
// whole target, black around it.
std::vector<Rgb> ReferenceDecode(const V210Frame& f, uint32_t winW, uint32_t winH);

// One tile of a reference window: a frame (none: nothing shown) in its picture rectangle, its
// cell black around it.
struct ReferenceTile {
  const V210Frame* Frame = nullptr;
  int32_t CellX = 0, CellY = 0;
  uint32_t CellW = 0, CellH = 0;
  int32_t PicX = 0, PicY = 0;
  uint32_t PicW = 0, PicH = 0;
};
// A window of tiles: the clear colour, each shown tile's cell black and its picture sampled
// nearest-neighbour at pixel centres.
std::vector<Rgb> ReferenceTiles(const std::vector<ReferenceTile>& tiles, uint32_t winW, uint32_t winH);

}  // namespace lumetta::renderer::testing
