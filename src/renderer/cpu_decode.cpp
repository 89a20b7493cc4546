#include "renderer/cpu_decode.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "base/mapped_read.hpp"
#include "renderer/frame.hpp"
#include "renderer/tiles.hpp"

namespace lumetta::renderer {

std::optional<PackedFormat> packedFormatFor(VkFormat format) {
  switch (format) {
    case VK_FORMAT_B8G8R8A8_UNORM:
      return PackedFormat::Bgra8;
    case VK_FORMAT_R8G8B8A8_UNORM:
      return PackedFormat::Rgba8;
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32:
      return PackedFormat::A2B10G10R10;
    case VK_FORMAT_A2R10G10B10_UNORM_PACK32:
      return PackedFormat::A2R10G10B10;
    default:
      return std::nullopt;
  }
}

namespace {

constexpr int kFraction = 16;  // fixed-point bits of the tables

// The shader's terms for every 10-bit code, scaled to the target's codes in fixed point:
// channel = round(maxCode * (yf + a * uf + b * vf)), clamped.
struct Tables {
  int MaxCode;
  std::array<int32_t, 1024> Y, RV, GU, GV, BU;
};

Tables makeTables(int maxCode) {
  Tables t{};
  t.MaxCode = maxCode;
  const double scale = double(maxCode) * (1 << kFraction);
  for (int c = 0; c < 1024; ++c) {
    const double yf = (c - 64.0) / 876.0;
    const double cf = (c - 512.0) / 896.0;
    t.Y[c] = int32_t(std::lround(yf * scale + (1 << (kFraction - 1))));  // the rounding half folded in
    t.RV[c] = int32_t(std::lround(1.5748 * cf * scale));
    t.GU[c] = int32_t(std::lround(-0.1873 * cf * scale));
    t.GV[c] = int32_t(std::lround(-0.4681 * cf * scale));
    t.BU[c] = int32_t(std::lround(1.8556 * cf * scale));
  }
  return t;
}

const Tables& tablesFor(int maxCode) {
  static const Tables eight = makeTables(255);
  static const Tables ten = makeTables(1023);
  return maxCode == 255 ? eight : ten;
}

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint32_t channel(int32_t v, int maxCode) {
  return uint32_t(std::clamp(v >> kFraction, 0, maxCode));
}

// False when a line read was gone (the file shrunk under the mapping).
template <PackedFormat F>
bool decodeLines(const uint8_t* src, uint32_t strideBytes, uint64_t lineBytes, const uint32_t* lines,
                 uint32_t outH, const auto* columns, uint32_t outW, uint32_t* dst) {
  constexpr bool kTen = F == PackedFormat::A2B10G10R10 || F == PackedFormat::A2R10G10B10;
  const Tables& t = tablesFor(kTen ? 1023 : 255);
  constexpr int maxCode = kTen ? 1023 : 255;
  for (uint32_t j = 0; j < outH; ++j) {
    const uint8_t* line = src + uint64_t{lines[j]} * strideBytes;
    // The next sampled line is fetched while this one is decoded: the lines a smaller picture
    // samples lie apart, so the hardware's own prefetch, which stops at each page, leaves every
    // line's first reads waiting on memory. A prefetch never faults, so it needs no guard.
    const uint8_t* next = src + uint64_t{lines[j + 1 < outH ? j + 1 : j]} * strideBytes;
    // The guard covers the groups of the one line read.
    base::MappedReadGuard guard(line, lineBytes);
    uint32_t* out = dst + uint64_t{j} * outW;
    for (uint32_t i = 0; i < outW; ++i) {
      const auto& c = columns[i];
      __builtin_prefetch(next + c.YAt);
      const uint32_t y = (load32(line + c.YAt) >> c.YShift) & 0x3FF;
      const uint32_t cb = (load32(line + c.CbAt) >> c.CbShift) & 0x3FF;
      const uint32_t cr = (load32(line + c.CrAt) >> c.CrShift) & 0x3FF;
      const uint32_t r = channel(t.Y[y] + t.RV[cr], maxCode);
      const uint32_t g = channel(t.Y[y] + t.GU[cb] + t.GV[cr], maxCode);
      const uint32_t b = channel(t.Y[y] + t.BU[cb], maxCode);
      if constexpr (F == PackedFormat::Bgra8) {
        out[i] = 0xFF000000u | (r << 16) | (g << 8) | b;
      } else if constexpr (F == PackedFormat::Rgba8) {
        out[i] = 0xFF000000u | (b << 16) | (g << 8) | r;
      } else if constexpr (F == PackedFormat::A2B10G10R10) {
        out[i] = 0xC0000000u | (b << 20) | (g << 10) | r;
      } else {
        out[i] = 0xC0000000u | (r << 20) | (g << 10) | b;
      }
    }
    if (guard.Faulted()) return false;
  }
  return true;
}

}  // namespace

void CpuPictureDecoder::sample(uint32_t width, uint32_t height, uint32_t outW, uint32_t outH) {
  if (width != width_ || outW != outW_) {
    // Word and shift of each sample by the pixel's place in its group (see the v210 layout).
    static constexpr uint8_t kYWord[6] = {0, 1, 1, 2, 3, 3}, kYShift[6] = {10, 0, 20, 10, 0, 20};
    static constexpr uint8_t kCbWord[3] = {0, 1, 2}, kCbShift[3] = {0, 10, 20};
    static constexpr uint8_t kCrWord[3] = {0, 2, 3}, kCrShift[3] = {20, 0, 10};
    columns_.resize(outW);
    for (uint32_t i = 0; i < outW; ++i) {
      const uint32_t x = sampleIndex(i, outW, width);
      const uint32_t sub = x % 6, pair = sub / 2, group = x / 6 * 16;
      columns_[i] = Column{group + 4u * kYWord[sub],
                           group + 4u * kCbWord[pair],
                           group + 4u * kCrWord[pair],
                           kYShift[sub],
                           kCbShift[pair],
                           kCrShift[pair]};
    }
    width_ = width;
    outW_ = outW;
  }
  if (height != height_ || outH != outH_) {
    lines_.resize(outH);
    for (uint32_t j = 0; j < outH; ++j) lines_[j] = sampleIndex(j, outH, height);
    height_ = height;
    outH_ = outH;
  }
}

base::Error CpuPictureDecoder::Decode(const uint8_t* src, uint32_t width, uint32_t height,
                                      uint32_t strideBytes, uint32_t outW, uint32_t outH, PackedFormat format,
                                      uint32_t* dst) {
  if (outW == 0 || outH == 0 || width == 0 || height == 0) return {};
  sample(width, height, outW, outH);
  const uint64_t lineBytes = minStrideBytes(width);
  const uint32_t* lines = lines_.data();
  const Column* columns = columns_.data();
  bool intact = false;
  switch (format) {
    case PackedFormat::Bgra8:
      intact = decodeLines<PackedFormat::Bgra8>(src, strideBytes, lineBytes, lines, outH, columns, outW, dst);
      break;
    case PackedFormat::Rgba8:
      intact = decodeLines<PackedFormat::Rgba8>(src, strideBytes, lineBytes, lines, outH, columns, outW, dst);
      break;
    case PackedFormat::A2B10G10R10:
      intact = decodeLines<PackedFormat::A2B10G10R10>(src, strideBytes, lineBytes, lines, outH, columns, outW,
                                                      dst);
      break;
    case PackedFormat::A2R10G10B10:
      intact = decodeLines<PackedFormat::A2R10G10B10>(src, strideBytes, lineBytes, lines, outH, columns, outW,
                                                      dst);
      break;
  }
  if (!intact) return base::ErrMappedFileTruncated;
  return {};
}

void scalePixels(const uint32_t* src, uint32_t srcW, uint32_t srcH, uint32_t* dst, uint32_t dstW,
                 uint32_t dstH) {
  if (srcW == 0 || srcH == 0) return;
  for (uint32_t j = 0; j < dstH; ++j) {
    const uint32_t* line = src + uint64_t{sampleIndex(j, dstH, srcH)} * srcW;
    uint32_t* out = dst + uint64_t{j} * dstW;
    for (uint32_t i = 0; i < dstW; ++i) out[i] = line[sampleIndex(i, dstW, srcW)];
  }
}

}  // namespace lumetta::renderer
