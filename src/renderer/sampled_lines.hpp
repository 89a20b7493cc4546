#pragma once
// Staging for a picture shown shorter than its frame: only the lines the picture samples.
#include <cstdint>

#include "base/error.hpp"

namespace lumetta::renderer {

// Copies the rows lines a picture rows high samples (line sampleIndex(k, rows, height) into row
// k) from src, height lines of strideBytes, into dst at the staged pitch
// (stagedStrideBytes(strideBytes)); of each line only its groups (minStrideBytes(width) bytes).
// src may be a writer's shared memory: a part that is gone gives base::ErrMappedFileTruncated.
base::Error copySampledLines(const uint8_t* src, uint32_t width, uint32_t height, uint32_t strideBytes,
                             uint32_t rows, uint8_t* dst);

}  // namespace lumetta::renderer
