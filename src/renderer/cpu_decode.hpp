#pragma once
// The v210 decode on the CPU, for Vulkan devices that are themselves a CPU (lavapipe): there a
// fragment shader pays its whole per-pixel cost on the same cores, with a pass per draw. This
// decodes a frame straight from its payload at the size of the picture it is shown at, reading
// only the lines and groups that picture samples, into pixels of the swapchain's format, with the
// shader's arithmetic (nearest neighbour, co-sited chroma, limited-range BT.709, clamped): every
// channel within one code of the shader's result.
#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "renderer/vk.hpp"

namespace lumetta::renderer {

// 32-bit pixel layouts the CPU decode writes (as the formats lay them out in memory).
enum class PackedFormat { Bgra8, Rgba8, A2B10G10R10, A2R10G10B10 };
// The layout of a UNORM swapchain format, or none for a format the CPU decode cannot write.
std::optional<PackedFormat> packedFormatFor(VkFormat format);

// How the decode runs: eight pixels at a time with AVX2 where the processor has it (the same
// arithmetic in floating point, every channel within one code of the portable form), or one by
// one anywhere.
enum class CpuDecodeKernel { Fastest, Portable };
// Whether this processor runs the eight-pixel form.
bool cpuDecodeHasVectorKernel();

// Keeps the per-column and per-line sampling of the last geometry, so a steady stream of frames of
// one size and one picture size allocates nothing.
class CpuPictureDecoder {
 public:
  CpuPictureDecoder() : CpuPictureDecoder(CpuDecodeKernel::Fastest) {}
  explicit CpuPictureDecoder(CpuDecodeKernel kernel);

  // Decodes a frame that validateFramePayload accepted (height lines of strideBytes, each holding
  // its whole groups) into outW x outH pixels, row-major, outW pixels a row. src may be a writer's
  // shared memory: a part of it that is gone gives base::ErrMappedFileTruncated, never a signal;
  // dst is not a picture to show then.
  base::Error Decode(const uint8_t* src, uint32_t width, uint32_t height, uint32_t strideBytes, uint32_t outW,
                     uint32_t outH, PackedFormat format, uint32_t* dst);

 private:
  // Where each output pixel's samples sit in its source line, one array per sample (outW_
  // entries each, so eight pixels load at once): the byte offset of the 32-bit word holding the
  // sample and the shift within it.
  struct Columns {
    std::vector<int32_t> YAt, CbAt, CrAt;
    std::vector<uint32_t> YShift, CbShift, CrShift;
  };
  void sample(uint32_t width, uint32_t height, uint32_t outW, uint32_t outH);

  bool vector_;
  uint32_t width_ = 0, height_ = 0, outW_ = 0, outH_ = 0;
  Columns columns_;
  std::vector<uint32_t> lines_;  // outH_ source lines
};

// Nearest-neighbour scaling of decoded pixels (sampled as the decode samples its source), for a
// picture that must be shown at another size before its next frame arrives.
void scalePixels(const uint32_t* src, uint32_t srcW, uint32_t srcH, uint32_t* dst, uint32_t dstW,
                 uint32_t dstH);

}  // namespace lumetta::renderer
