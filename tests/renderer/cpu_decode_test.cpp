// The CPU decode against the CPU reference of the decode shader: every pixel within one code, in
// every layout it writes, at the sizes a tile shows; and payloads it must not trust.
#include "renderer/cpu_decode.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "base/mapped_read.hpp"
#include "renderer/frame.hpp"
#include "renderer/sampled_lines.hpp"
#include "support/pixels.hpp"
#include "support/v210.hpp"

namespace lumetta::renderer::testing {
namespace {

std::vector<uint8_t> decode(CpuPictureDecoder& d, const V210Frame& f, uint32_t outW, uint32_t outH,
                            PackedFormat format) {
  std::vector<uint8_t> out(size_t(outW) * outH * 4, 0x77);
  base::Error err = d.Decode(f.Bytes.data(), f.Width, f.Height, f.StrideBytes, outW, outH, format,
                             reinterpret_cast<uint32_t*>(out.data()));
  EXPECT_FALSE(err) << err.Text();
  return out;
}

std::vector<Rgb> reference(const V210Frame& f, uint32_t outW, uint32_t outH) {
  return ReferenceTiles({{&f, 0, 0, outW, outH, 0, 0, outW, outH}}, outW, outH);
}

// Both kernels, wherever the processor runs the fastest: each must stand on its own.
const CpuDecodeKernel kKernels[] = {CpuDecodeKernel::Fastest, CpuDecodeKernel::Portable};

const char* kernelName(CpuDecodeKernel k) {
  if (k == CpuDecodeKernel::Portable) return "one pixel at a time";
  return cpuDecodeHasVectorKernel() ? "eight pixels at a time" : "fastest (one at a time here)";
}

V210Frame busy(uint32_t w, uint32_t h, uint32_t stride = 0) {
  // Every pixel different in all three codes, super-white and sub-black included.
  return PackV210(
      w, h,
      [](uint32_t x, uint32_t y) {
        return YCbCr{uint16_t((x * 61 + y * 97) % 1024), uint16_t((x * 37 + y * 11 + 5) % 1024),
                     uint16_t((x * 13 + y * 71 + 9) % 1024)};
      },
      stride);
}

TEST(CpuDecodeTest, MatchesTheReferenceAtTheSizesTilesShow) {
  struct Case {
    const char* name;
    uint32_t w, h, stride, outW, outH;
  };
  const std::vector<Case> cases = {
      {"one to one", 60, 20, 0, 60, 20},
      {"halved (2x2 grid of 1080p, scaled)", 192, 108, 0, 96, 54},
      {"a quarter (4x4 grid)", 192, 108, 0, 48, 27},
      {"two thirds", 192, 108, 0, 128, 72},
      {"upscaled partial group", 7, 3, 0, 70, 30},
      {"stretched: cell of another aspect", 48, 10, 0, 20, 33},
      {"128-aligned stride with junk padding", 1280, 4, 3456, 640, 2},
      {"stride off the 16-byte grid", 12, 5, 36, 30, 11},
      {"one pixel", 1, 1, 16, 5, 3},
      {"1080p into a 4x4 cell of 1080p", 1920, 1080, 5120, 480, 270},
  };
  const std::vector<std::pair<PackedFormat, VkFormat>> formats = {
      {PackedFormat::Bgra8, VK_FORMAT_B8G8R8A8_UNORM},
      {PackedFormat::Rgba8, VK_FORMAT_R8G8B8A8_UNORM},
      {PackedFormat::A2B10G10R10, VK_FORMAT_A2B10G10R10_UNORM_PACK32},
  };
  for (CpuDecodeKernel kernel : kKernels) {
    CpuPictureDecoder d(kernel);  // one decoder through every geometry: its sampling follows each change
    for (const Case& c : cases) {
      const V210Frame f = busy(c.w, c.h, c.stride);
      for (auto [packed, format] : formats) {
        SCOPED_TRACE(::testing::Message()
                     << kernelName(kernel) << ", " << c.name << " format " << int(format));
        const std::vector<uint8_t> img = decode(d, f, c.outW, c.outH, packed);
        const Comparison cmp = CompareImage(format, img, reference(f, c.outW, c.outH), c.outW);
        EXPECT_EQ(cmp.Mismatches, 0u) << cmp.First;
      }
    }
  }
  EXPECT_EQ(packedFormatFor(VK_FORMAT_B8G8R8A8_SRGB), std::nullopt) << "only UNORM targets";
  EXPECT_EQ(packedFormatFor(VK_FORMAT_R16G16B16A16_UNORM), std::nullopt);
}

TEST(CpuDecodeTest, LevelsAndTheOtherTenBitLayout) {
  struct Case {
    YCbCr code;
    uint32_t want;  // A2R10G10B10
  };
  const std::vector<Case> cases = {
      {{64, 512, 512}, 0xC0000000u},
      {{940, 512, 512}, 0xFFFFFFFFu},
      {{1023, 512, 512}, 0xFFFFFFFFu},  // super-white clipped
      {{4, 512, 512}, 0xC0000000u},     // sub-black clipped
  };
  for (CpuDecodeKernel kernel : kKernels) {
    CpuPictureDecoder d(kernel);
    for (const Case& c : cases) {
      // Twelve pixels: eight at a time and the rest one by one, where the processor can.
      const V210Frame f = PackV210(12, 1, [&](uint32_t, uint32_t) { return c.code; });
      const std::vector<uint8_t> img = decode(d, f, 12, 1, PackedFormat::A2R10G10B10);
      for (uint32_t i = 0; i < 12; ++i) {
        uint32_t px;
        std::memcpy(&px, img.data() + 4 * i, 4);
        EXPECT_EQ(px, c.want) << kernelName(kernel) << " code " << c.code.Y << " pixel " << i;
      }
    }
  }
}

TEST(CpuDecodeTest, ScaledPixelsSampleAsTheDecodeDoes) {
  std::vector<uint32_t> src(4 * 2);
  for (uint32_t i = 0; i < src.size(); ++i) src[i] = i;
  std::vector<uint32_t> dst(8 * 3);
  scalePixels(src.data(), 4, 2, dst.data(), 8, 3);
  const std::vector<uint32_t> want = {0, 0, 1, 1, 2, 2, 3, 3,  //
                                      4, 4, 5, 5, 6, 6, 7, 7,  // line 1.5 * 2 / 3 = 1
                                      4, 4, 5, 5, 6, 6, 7, 7};
  EXPECT_EQ(dst, want);
}

TEST(SampledLinesTest, OnlyTheLinesAPictureSamplesAtTheStagedPitch) {
  // Eight lines of 36 bytes (12 pixels: two groups, 32 bytes) for a picture 3 lines high: lines 1,
  // 4 and 6 land at a 48-byte pitch; the padding of both strides is not copied.
  std::vector<uint8_t> src(8 * 36);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i % 36 < 32 ? i / 36 + 1 : 0xEE);
  std::vector<uint8_t> dst(3 * 48, 0x55);
  ASSERT_FALSE(copySampledLines(src.data(), 12, 8, 36, 3, dst.data()));
  const uint8_t lines[3] = {2, 5, 7};  // source line + 1
  for (uint32_t k = 0; k < 3; ++k) {
    for (uint32_t x = 0; x < 48; ++x) {
      EXPECT_EQ(dst[k * 48 + x], x < 32 ? lines[k] : 0x55) << k << "," << x;
    }
  }
}

// A frame written into a file and mapped shared, as a writer's flow is; the test can shrink it.
class MappedFrame {
 public:
  explicit MappedFrame(const V210Frame& f) : size_(f.Bytes.size()) {
    char path[] = "/tmp/cpu_decode_testXXXXXX";
    fd_ = mkstemp(path);
    unlink(path);
    EXPECT_EQ(write(fd_, f.Bytes.data(), size_), ssize_t(size_));
    data_ = static_cast<const uint8_t*>(mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0));
    EXPECT_NE(data_, MAP_FAILED);
  }
  ~MappedFrame() {
    munmap(const_cast<uint8_t*>(data_), size_);
    close(fd_);
  }
  void Shrink(size_t bytes) { ASSERT_EQ(ftruncate(fd_, off_t(bytes)), 0); }
  const uint8_t* data() const { return data_; }

 private:
  int fd_ = -1;
  size_t size_ = 0;
  const uint8_t* data_ = nullptr;
};

TEST(CpuDecodeTest, AFileShrunkUnderThePayloadIsAnErrorNotASignal) {
  const V210Frame f = busy(1920, 64, 5120);  // 80 pages of 4 KiB
  for (CpuDecodeKernel kernel : kKernels) {
    SCOPED_TRACE(kernelName(kernel));
    MappedFrame m(f);
    CpuPictureDecoder d(kernel);
    std::vector<uint32_t> out(480 * 16);
    ASSERT_FALSE(
        d.Decode(m.data(), f.Width, f.Height, f.StrideBytes, 480, 16, PackedFormat::Bgra8, out.data()));
    m.Shrink(8 * 5120);  // only the first 8 lines remain
    base::Error err =
        d.Decode(m.data(), f.Width, f.Height, f.StrideBytes, 480, 16, PackedFormat::Bgra8, out.data());
    EXPECT_TRUE(base::Is(err, base::ErrMappedFileTruncated)) << err.Text();
    // A picture that samples only lines still there reads nothing past them.
    EXPECT_FALSE(d.Decode(m.data(), f.Width, 8, f.StrideBytes, 480, 4, PackedFormat::Bgra8, out.data()));
    std::vector<uint8_t> lines(2 * 5120);
    err = copySampledLines(m.data(), f.Width, f.Height, f.StrideBytes, 2, lines.data());
    EXPECT_TRUE(base::Is(err, base::ErrMappedFileTruncated)) << "line 48 is gone";
  }
}

}  // namespace
}  // namespace lumetta::renderer::testing
