#pragma once
// The v210 frame as the renderer receives it: validation of a staged payload and the push
// constants of the decode shader.
#include <cstdint>

#include "base/error.hpp"

namespace lumetta::renderer {

// "invalid video frame", wrapped by every validation failure; compare with base::Is.
extern const base::Error ErrInvalidVideoFrame;

// Pushed to the decode fragment shader at offset 0 (the shader's block PC declares the same
// members in the same order).
struct PushConstants {
  uint32_t Width = 0;        // frame width in pixels
  uint32_t Height = 0;       // frame height in lines
  uint32_t StrideBytes = 0;  // bytes from the start of one line to the start of the next
  uint32_t WinW = 0;         // swapchain extent
  uint32_t WinH = 0;
};
static_assert(sizeof(PushConstants) == 20);

// Bytes one line of v210 needs: whole 16-byte groups of 6 pixels, ceil(width / 6) * 16.
uint64_t minStrideBytes(uint32_t width);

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
