#pragma once
// Samples per audio read for a sample rate and a batch play time.
#include <cstdint>

#include "base/duration.hpp"
#include "base/error.hpp"

namespace lumetta::adapter::mxl {

// "invalid audio batch configuration", the cause of every audioBatchSize error.
extern const base::Error ErrInvalidAudioBatchConfig;

// floor(numerator × duration / (denominator × 1 s)), at least 1, computed without overflow:
//   any input zero or negative     "invalid audio batch configuration: rate=N/D duration=10ms"
//   denominator × 10^9 beyond u64   "invalid audio batch configuration: denominator overflow"
//   quotient beyond u64             "invalid audio batch configuration: sample count overflow"
base::Result<std::uint64_t> audioBatchSize(std::int64_t numerator, std::int64_t denominator,
                                           base::Duration duration);

}  // namespace lumetta::adapter::mxl
