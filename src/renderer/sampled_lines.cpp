/*
 * Gathers the source lines a shorter picture shows into consecutive rows, stopping at the first
 * copy that fails.
 */
#include "renderer/sampled_lines.hpp"

#include "base/mapped_read.hpp"
#include "renderer/frame.hpp"
#include "renderer/tiles.hpp"

namespace lumetta::renderer {

base::Error copySampledLines(const uint8_t* src, uint32_t width, uint32_t height, uint32_t strideBytes,
                             uint32_t rows, uint8_t* dst) {
  const uint64_t pitch = stagedStrideBytes(strideBytes);
  const uint64_t groups = minStrideBytes(width);
  for (uint32_t k = 0; k < rows; ++k) {
    const uint64_t line = sampleIndex(k, rows, height);
    if (base::Error err = base::CopyMapped(dst + k * pitch, src + line * strideBytes, groups)) return err;
  }
  return {};
}

}  // namespace lumetta::renderer
