/*
 * Checks a frame's dimensions against its payload and copies its lines into the staged layout.
 * copyFrameLines checks no sizes itself, so validateFramePayload has to accept the frame first.
 */
#include "renderer/frame.hpp"

#include <fmt/format.h>

#include "base/mapped_read.hpp"

namespace lumetta::renderer {

const base::Error ErrInvalidVideoFrame = base::NewError("invalid video frame");

uint64_t minStrideBytes(uint32_t width) {
  // Width 1280 gives 1285 / 6 = 214 groups, or 3424 bytes. Widening before the addition keeps
  // widths near the 32-bit limit from wrapping.
  return (uint64_t{width} + 5) / 6 * 16;
}

base::Error copyFrameLines(const uint8_t* src, uint32_t height, uint32_t strideBytes, uint8_t* dst) {
  const uint64_t pitch = stagedStrideBytes(strideBytes);
  if (pitch == strideBytes) return base::CopyMapped(dst, src, uint64_t{height} * strideBytes);
  for (uint32_t y = 0; y < height; ++y) {
    if (base::Error err = base::CopyMapped(dst + y * pitch, src + uint64_t{y} * strideBytes, strideBytes))
      return err;
  }
  return {};
}

base::Result<uint64_t> validateFramePayload(uint64_t payloadLen, uint32_t width, uint32_t height,
                                            uint32_t strideBytes) {
  const std::string& sentinel = ErrInvalidVideoFrame.Text();
  // Must come first: a zero height would make required 0, and any payload would then pass.
  if (width == 0 || height == 0 || strideBytes == 0) {
    return base::Fail(
        base::WrapText(ErrInvalidVideoFrame,
                       fmt::format("{}: dimensions={}x{} stride={}", sentinel, width, height, strideBytes)));
  }
  // The decoder reads whole groups; a shorter line would make it read the next line or past the end.
  if (const uint64_t need = minStrideBytes(width); strideBytes < need) {
    return base::Fail(base::WrapText(
        ErrInvalidVideoFrame, fmt::format("{}: stride={} too small for width={} (needs {} bytes per line)",
                                          sentinel, strideBytes, width, need)));
  }
  // The product of two 32-bit values fits in 64 bits, so it cannot wrap to a small number.
  const uint64_t required = uint64_t{height} * strideBytes;
  if (payloadLen < required) {
    return base::Fail(base::WrapText(
        ErrInvalidVideoFrame, fmt::format("{}: payload={} required={}", sentinel, payloadLen, required)));
  }
  return required;
}

}  // namespace lumetta::renderer
