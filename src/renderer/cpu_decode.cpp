/*
 * Converts v210 frames, three 10-bit samples to a 32-bit word, into packed RGB pixels at the
 * output size. Decode refreshes the cached sampling tables, then picks the decodeLines instance
 * for the pixel format. For each output row that function runs the AVX2 kernel over a multiple of
 * eight pixels, if enabled, and the scalar loop over the rest, both reading the same column
 * tables. Decode rewrites those tables when the geometry changes, so one decoder must not be used
 * by two threads at once. scalePixels works apart from this, on pixels already decoded.
 */
#include "renderer/cpu_decode.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Sixteen bits leave ample headroom in int32_t: at 1023 codes, full scale is about 67 million, and
// the largest sum of luma and chroma terms is about 144 million.
constexpr int kFraction = 16;  // fixed-point bits of the tables

// The shader's terms for every 10-bit code, scaled to the target's codes in fixed point:
// channel = round(maxCode * (yf + a * uf + b * vf)), clamped.
struct Tables {
  int MaxCode;
  // Y is indexed by the luma code, RV and GV by Cr, GU and BU by Cb. Entries may be negative or
  // beyond full scale; only their sum is clamped.
  std::array<int32_t, 1024> Y, RV, GU, GV, BU;
};

Tables makeTables(int maxCode) {
  Tables t{};
  t.MaxCode = maxCode;
  const double scale = double(maxCode) * (1 << kFraction);
  for (int c = 0; c < 1024; ++c) {
    // Limited range: luma 64 maps to 0 and 940 to 1, while chroma 64, 512 and 960 map to -0.5, 0
    // and 0.5. Codes outside these limits are kept and go past the ends.
    const double yf = (c - 64.0) / 876.0;
    const double cf = (c - 512.0) / 896.0;
    // Each channel adds exactly one Y entry, so the half is counted once per channel. For 255,
    // Y[64] is 32768, which shifts down to 0, and Y[940] is 16711680 + 32768, which gives 255.
    t.Y[c] = int32_t(std::lround(yf * scale + (1 << (kFraction - 1))));  // the rounding half folded in
    t.RV[c] = int32_t(std::lround(1.5748 * cf * scale));
    t.GU[c] = int32_t(std::lround(-0.1873 * cf * scale));
    t.GV[c] = int32_t(std::lround(-0.4681 * cf * scale));
    t.BU[c] = int32_t(std::lround(1.8556 * cf * scale));
  }
  return t;
}

// Both sets are built once, on first use, and C++ makes that initialisation thread-safe. Anything
// but 255 gets the ten-bit set.
const Tables& tablesFor(int maxCode) {
  static const Tables eight = makeTables(255);
  static const Tables ten = makeTables(1023);
  return maxCode == 255 ? eight : ten;
}

// memcpy keeps the read valid whatever the payload's alignment and avoids aliasing trouble. The
// shifts applied afterwards count on a little-endian host.
inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The clamp must come before the cast: a negative sum, as blacker-than-black luma gives, would
// otherwise turn into a huge unsigned value.
inline uint32_t channel(int32_t v, int maxCode) {
  return uint32_t(std::clamp(v >> kFraction, 0, maxCode));
}

template <PackedFormat F>
constexpr bool kTenBit = F == PackedFormat::A2B10G10R10 || F == PackedFormat::A2R10G10B10;

template <PackedFormat F>
inline uint32_t pack(uint32_t r, uint32_t g, uint32_t b) {
  // Channels must already be within range, since nothing is masked here and an excess bit would
  // spill into its neighbour. Alpha is opaque: eight set bits, or two in the ten-bit layouts. On a
  // little-endian host the Bgra8 word lies in memory as B, G, R, A.
  if constexpr (F == PackedFormat::Bgra8) {
    return 0xFF000000u | (r << 16) | (g << 8) | b;
  } else if constexpr (F == PackedFormat::Rgba8) {
    return 0xFF000000u | (b << 16) | (g << 8) | r;
  } else if constexpr (F == PackedFormat::A2B10G10R10) {
    return 0xC0000000u | (b << 20) | (g << 10) | r;
  } else {
    return 0xC0000000u | (r << 20) | (g << 10) | b;
  }
}

// Output pixels [from, to) of one line, one by one.
template <PackedFormat F, typename Columns>
inline void decodeRun(const uint8_t* line, const uint8_t* next, const Columns& c, uint32_t from, uint32_t to,
                      uint32_t* out) {
  // Columns is a template parameter because the decoder's struct is private and a free function
  // cannot name it. The code range is fixed at compile time by the format.
  constexpr int maxCode = kTenBit<F> ? 1023 : 255;
  const Tables& t = tablesFor(maxCode);
  // from is where the vector kernel stopped, or 0 without it. When the width is a multiple of
  // eight and the kernel ran, this loop does nothing.
  for (uint32_t i = from; i < to; ++i) {
    __builtin_prefetch(next + c.YAt[i]);
    const uint32_t y = (load32(line + c.YAt[i]) >> c.YShift[i]) & 0x3FF;
    const uint32_t cb = (load32(line + c.CbAt[i]) >> c.CbShift[i]) & 0x3FF;
    const uint32_t cr = (load32(line + c.CrAt[i]) >> c.CrShift[i]) & 0x3FF;
    // Red needs only Cr and blue only Cb, while green takes a share of both. The rounding half is
    // already in t.Y, so channel can simply shift.
    out[i] = pack<F>(channel(t.Y[y] + t.RV[cr], maxCode), channel(t.Y[y] + t.GU[cb] + t.GV[cr], maxCode),
                     channel(t.Y[y] + t.BU[cb], maxCode));
  }
}

#if defined(__x86_64__)
// Tells decodeLines and cpuDecodeHasVectorKernel that the kernel was compiled in; whether the
// processor can run it is decided at run time.
#define LUMETTA_CPU_DECODE_AVX2 1

// The target attribute allows AVX2 and FMA in these functions even when the build's baseline lacks
// them. They must therefore be reached only after the processor check, or the process dies on an
// illegal instruction.
#define LUMETTA_AVX2 __attribute__((target("avx2,fma"), always_inline)) inline

// Eight 10-bit codes: each lane's word gathered from the line, shifted down and masked.
LUMETTA_AVX2 __m256 gatherCodes(const int* words, const int32_t* at, const uint32_t* shift, __m256i mask) {
  // The scale of 1 makes the indexes byte offsets, which is what the column tables hold.
  const __m256i w =
      _mm256_i32gather_epi32(words, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), 1);
  const __m256i by = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shift));
  // Neighbouring pixels keep their samples at different places in the word, hence a separate shift
  // for each lane. Ten-bit integers convert to float exactly.
  return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srlv_epi32(w, by), mask));
}

// The nearest codes, clamped to [0, top].
LUMETTA_AVX2 __m256i toCodes(__m256 v, __m256i top, __m256i zero) {
  // The conversion rounds to nearest by itself under the default rounding mode, so no half is
  // added as in the tables. Clamping follows in integers.
  return _mm256_max_epi32(_mm256_min_epi32(_mm256_cvtps_epi32(v), top), zero);
}

// Output pixels [0, a multiple of eight) of one line, eight at a time: the samples gathered, then
// the shader's formula itself in single precision, rounded to the nearest code and clamped.
// Returns how many pixels it wrote.
template <PackedFormat F, typename Columns>
__attribute__((target("avx2,fma"))) uint32_t decodeEights(const uint8_t* line, const uint8_t* next,
                                                          const Columns& c, uint32_t outW, uint32_t* out) {
  constexpr float maxCode = kTenBit<F> ? 1023.0f : 255.0f;
  // channel = maxCode * ((y - 64) / 876 + k * (c - 512) / 896), every constant folded in.
  const __m256 kY = _mm256_set1_ps(maxCode / 876.0f);
  // These factors and offsets repeat the coefficients in makeTables; a change to one must be made
  // in both, or the last few pixels of a row would differ in colour from the rest.
  const __m256 kRV = _mm256_set1_ps(float(1.5748 * maxCode / 896.0));
  const __m256 kGU = _mm256_set1_ps(float(-0.1873 * maxCode / 896.0));
  const __m256 kGV = _mm256_set1_ps(float(-0.4681 * maxCode / 896.0));
  const __m256 kBU = _mm256_set1_ps(float(1.8556 * maxCode / 896.0));
  // The offsets gather what subtracting 64 and 512 from the codes would contribute. For 255, luma
  // 940 with neutral chroma gives (940 - 64) * 255 / 876 = 255 in each channel.
  const double y0 = -64.0 * maxCode / 876.0;
  const __m256 kR0 = _mm256_set1_ps(float(y0 - 512.0 * 1.5748 * maxCode / 896.0));
  // The sign is plus because both green coefficients are negative, so removing their 512 bias
  // adds.
  const __m256 kG0 = _mm256_set1_ps(float(y0 + 512.0 * (0.1873 + 0.4681) * maxCode / 896.0));
  const __m256 kB0 = _mm256_set1_ps(float(y0 - 512.0 * 1.8556 * maxCode / 896.0));
  const __m256i mask = _mm256_set1_epi32(0x3FF);
  const __m256i top = _mm256_set1_epi32(int(maxCode));
  const __m256i zero = _mm256_setzero_si256();
  const int* words = reinterpret_cast<const int*>(line);
  // Rounds down to a multiple of eight: a width of 1918 gives 1912 here and leaves 6 pixels to
  // decodeRun. This also keeps the eight-entry loads inside the column arrays.
  const uint32_t whole = outW & ~7u;
  for (uint32_t i = 0; i < whole; i += 8) {
    // The next line's words, a cache line or so apart at most downscales.
    __builtin_prefetch(next + c.YAt[i]);
    __builtin_prefetch(next + c.YAt[i + 3]);
    __builtin_prefetch(next + c.YAt[i + 7]);
    const __m256 y = gatherCodes(words, c.YAt.data() + i, c.YShift.data() + i, mask);
    const __m256 cb = gatherCodes(words, c.CbAt.data() + i, c.CbShift.data() + i, mask);
    const __m256 cr = gatherCodes(words, c.CrAt.data() + i, c.CrShift.data() + i, mask);
    const __m256i r = toCodes(_mm256_fmadd_ps(y, kY, _mm256_fmadd_ps(cr, kRV, kR0)), top, zero);
    const __m256i g =
        toCodes(_mm256_fmadd_ps(y, kY, _mm256_fmadd_ps(cb, kGU, _mm256_fmadd_ps(cr, kGV, kG0))), top, zero);
    const __m256i b = toCodes(_mm256_fmadd_ps(y, kY, _mm256_fmadd_ps(cb, kBU, kB0)), top, zero);
    __m256i px;
    if constexpr (F == PackedFormat::Bgra8) {
      px = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(r, 16), _mm256_slli_epi32(g, 8)), b);
      px = _mm256_or_si256(px, _mm256_set1_epi32(int(0xFF000000u)));
    } else if constexpr (F == PackedFormat::Rgba8) {
      px = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(b, 16), _mm256_slli_epi32(g, 8)), r);
      px = _mm256_or_si256(px, _mm256_set1_epi32(int(0xFF000000u)));
    } else if constexpr (F == PackedFormat::A2B10G10R10) {
      px = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(b, 20), _mm256_slli_epi32(g, 10)), r);
      px = _mm256_or_si256(px, _mm256_set1_epi32(int(0xC0000000u)));
    } else {
      px = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(r, 20), _mm256_slli_epi32(g, 10)), b);
      px = _mm256_or_si256(px, _mm256_set1_epi32(int(0xC0000000u)));
    }
    // The unaligned store is needed because rows follow each other without padding, so a row may
    // start at any pixel.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), px);
  }
  return whole;
}
#endif

// False when a line read was gone (the file shrunk under the mapping).
template <PackedFormat F, typename Columns>
bool decodeLines(const uint8_t* src, uint32_t strideBytes, uint64_t lineBytes, const uint32_t* lines,
                 uint32_t outH, const Columns& columns, uint32_t outW, bool vector, uint32_t* dst) {
  for (uint32_t j = 0; j < outH; ++j) {
    const uint8_t* line = src + uint64_t{lines[j]} * strideBytes;
    // The next sampled line is fetched while this one is decoded: the lines a smaller picture
    // samples lie apart, so the hardware's own prefetch, which stops at each page, leaves every
    // line's first reads waiting on memory. A prefetch never faults, so it needs no guard.
    const uint8_t* next = src + uint64_t{lines[j + 1 < outH ? j + 1 : j]} * strideBytes;
    // The guard covers the groups of the one line read.
    base::MappedReadGuard guard(line, lineBytes);
    uint32_t* out = dst + uint64_t{j} * outW;
    uint32_t done = 0;
#ifdef LUMETTA_CPU_DECODE_AVX2
    // Without the kernel done stays 0 and decodeRun takes the whole row.
    if (vector) done = decodeEights<F>(line, next, columns, outW, out);
#else
    (void)vector;
#endif
    decodeRun<F>(line, next, columns, done, outW, out);
    // Checked only after both passes, as either may have read from a missing page. Rows before
    // this one are already in dst, and the rest are left unwritten.
    if (guard.Faulted()) return false;
  }
  return true;
}

}  // namespace

bool cpuDecodeHasVectorKernel() {
#ifdef LUMETTA_CPU_DECODE_AVX2
  // Both features are needed because decodeEights is compiled for both. The answer cannot change
  // while the process runs, so it is kept.
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
#else
  return false;
#endif
}

// The choice is made once here. Asking for Fastest on a processor without the features falls back
// to the scalar loop without an error.
CpuPictureDecoder::CpuPictureDecoder(CpuDecodeKernel kernel)
    : vector_(kernel == CpuDecodeKernel::Fastest && cpuDecodeHasVectorKernel()) {}

// Columns depend only on the widths and lines only on the heights, so each half is rebuilt alone.
// The remembered sizes start at 0 and Decode turns zero sizes away, so the first call builds both.
void CpuPictureDecoder::sample(uint32_t width, uint32_t height, uint32_t outW, uint32_t outH) {
  if (width != width_ || outW != outW_) {
    // Word and shift of each sample by the pixel's place in its group (see the v210 layout).
    static constexpr uint8_t kYWord[6] = {0, 1, 1, 2, 3, 3}, kYShift[6] = {10, 0, 20, 10, 0, 20};
    // A group is four words holding six pixels, with samples at shifts 0, 10 and 20: Cb0 Y0 Cr0,
    // then Y1 Cb1 Y2, Cr1 Y3 Cb2 and Y4 Cr2 Y5. Chroma tables have three entries because two
    // pixels share each pair.
    static constexpr uint8_t kCbWord[3] = {0, 1, 2}, kCbShift[3] = {0, 10, 20};
    static constexpr uint8_t kCrWord[3] = {0, 2, 3}, kCrShift[3] = {20, 0, 10};
    Columns& c = columns_;
    for (auto* v : {&c.YAt, &c.CbAt, &c.CrAt}) v->resize(outW);
    for (auto* v : {&c.YShift, &c.CbShift, &c.CrShift}) v->resize(outW);
    for (uint32_t i = 0; i < outW; ++i) {
      const uint32_t x = sampleIndex(i, outW, width);
      // For source column 100, sub is 4, pair 2 and group 16 * 16 = 256. Luma is then at byte 268
      // with shift 0, Cb at 264 with shift 20, and Cr at 268 with shift 10.
      const uint32_t sub = x % 6, pair = sub / 2, group = x / 6 * 16;
      c.YAt[i] = int32_t(group + 4u * kYWord[sub]);
      c.CbAt[i] = int32_t(group + 4u * kCbWord[pair]);
      c.CrAt[i] = int32_t(group + 4u * kCrWord[pair]);
      c.YShift[i] = kYShift[sub];
      c.CbShift[i] = kCbShift[pair];
      c.CrShift[i] = kCrShift[pair];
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
  // An empty source or picture counts as success and leaves dst untouched.
  if (outW == 0 || outH == 0 || width == 0 || height == 0) return {};
  sample(width, height, outW, outH);
  // The read guard spans only the bytes the line's samples need, not the padding a larger stride
  // may add.
  const uint64_t lineBytes = minStrideBytes(width);
  const uint32_t* lines = lines_.data();
  bool intact = false;
  // Turns the run-time format into a template argument, so the pixel loops carry no branch on it.
  switch (format) {
    case PackedFormat::Bgra8:
      intact = decodeLines<PackedFormat::Bgra8>(src, strideBytes, lineBytes, lines, outH, columns_, outW,
                                                vector_, dst);
      break;
    case PackedFormat::Rgba8:
      intact = decodeLines<PackedFormat::Rgba8>(src, strideBytes, lineBytes, lines, outH, columns_, outW,
                                                vector_, dst);
      break;
    case PackedFormat::A2B10G10R10:
      intact = decodeLines<PackedFormat::A2B10G10R10>(src, strideBytes, lineBytes, lines, outH, columns_,
                                                      outW, vector_, dst);
      break;
    case PackedFormat::A2R10G10B10:
      intact = decodeLines<PackedFormat::A2R10G10B10>(src, strideBytes, lineBytes, lines, outH, columns_,
                                                      outW, vector_, dst);
      break;
  }
  if (!intact) return base::ErrMappedFileTruncated;
  return {};
}

// Copies whole pixels without blending, so it works for each packed layout alike. Source and
// destination must not overlap, since rows are written while later ones are still to be read.
void scalePixels(const uint32_t* src, uint32_t srcW, uint32_t srcH, uint32_t* dst, uint32_t dstW,
                 uint32_t dstH) {
  // An empty source has no pixel to repeat, so dst is left as it was. An empty destination needs
  // no check because the loops do not run.
  if (srcW == 0 || srcH == 0) return;
  for (uint32_t j = 0; j < dstH; ++j) {
    const uint32_t* line = src + uint64_t{sampleIndex(j, dstH, srcH)} * srcW;
    uint32_t* out = dst + uint64_t{j} * dstW;
    for (uint32_t i = 0; i < dstW; ++i) out[i] = line[sampleIndex(i, dstW, srcW)];
  }
}

}  // namespace lumetta::renderer
