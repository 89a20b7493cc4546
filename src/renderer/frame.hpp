#pragma once
// The v210 frame as the renderer receives it: validation of a staged payload and the push
// constants of the decode shader.
#include <cstdint>

#include "base/error.hpp"

namespace lumetta::renderer {

// "invalid video frame", wrapped by every validation failure; compare with base::Is.
extern const base::Error ErrInvalidVideoFrame;

// Pushed to the decode fragment shader at offset 0 for one picture (the shader's block PC declares
// the same members in the same order).
struct PushConstants {
  uint32_t Width = 0;        // frame width in pixels
  uint32_t Rows = 0;         // lines held in the frame buffer (the frame's, or those its picture samples)
  uint32_t StrideBytes = 0;  // bytes from one held line to the next (stagedStrideBytes)
  int32_t PicX = 0;          // the picture rectangle in window pixels
  int32_t PicY = 0;
  uint32_t PicW = 0;
  uint32_t PicH = 0;
};
static_assert(sizeof(PushConstants) == 28);

// Bytes one line of v210 needs: whole 16-byte groups of 6 pixels, ceil(width / 6) * 16.
uint64_t minStrideBytes(uint32_t width);

// The line pitch of a frame in the frame buffer: the frame's stride rounded up to 16 bytes, so that
// every line starts on a group boundary and the decoder reads a group with one load. Standard v210
// strides (multiples of 128) are kept as they are.
inline constexpr uint64_t stagedStrideBytes(uint32_t strideBytes) {
  return (uint64_t{strideBytes} + 15) / 16 * 16;
}

// Copies height lines of strideBytes from src to dst at the staged pitch: one copy when the two
// are equal, else line by line (the padding after each line is left as it was; the decoder never
// reads past a line's groups). dst holds height * stagedStrideBytes(strideBytes) bytes. src may be
// a writer's shared memory: a part that is gone gives base::ErrMappedFileTruncated, not a signal.
base::Error copyFrameLines(const uint8_t* src, uint32_t height, uint32_t strideBytes, uint8_t* dst);

// The bytes a frame occupies (height * strideBytes) when the payload can be decoded safely:
//   "%w: dimensions=%dx%d stride=%d"   a zero width, height or stride
//   "%w: stride=%d too small for width=%d (needs %d bytes per line)"
//                                      a stride shorter than the line's 16-byte groups
//   "%w: payload=%d required=%d"       a payload shorter than height * stride
// each wrapping ErrInvalidVideoFrame. A longer payload is accepted; the bytes past required are
// not used.
base::Result<uint64_t> validateFramePayload(uint64_t payloadLen, uint32_t width, uint32_t height,
                                            uint32_t strideBytes);

}  // namespace lumetta::renderer
