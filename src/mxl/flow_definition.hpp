#pragma once
// What a writer needs from an NMOS IS-04 flow definition, and the ring geometry that follows from it
// and the domain's history duration.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mxl/records.hpp"
#include "mxl/status_or.hpp"
#include "mxl/uuid.hpp"

namespace lumetta::mxl {

// The NMOS tag under which a definition names its synchronization group hints.
inline constexpr const char* kGroupHintTag = "urn:x-nmos:tag:grouphint/v1.0";

struct FlowDefinition {
  Uuid id;
  std::uint32_t format = MXL_DATA_FORMAT_UNSPECIFIED;
  std::string label;
  mxlRational rate{};  // as stored: reduced, and the field rate for interlaced video
  // Video.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool interlaced = false;
  bool withAlpha = false;  // video/v210a: a key plane after the fill
  // Audio.
  std::uint32_t channelCount = 1;
  std::uint32_t wordSize = 4;
};

// Video (video/v210, video/v210a), audio (float32 or 64-bit words) and data (video/smpte291) flows.
// Anything missing, of the wrong type or out of range is UNKNOWN.
StatusOr<FlowDefinition> ParseFlowDefinition(std::string_view json);

struct WriterOptions {
  std::optional<std::uint32_t> maxCommitBatchSizeHint;
  std::optional<std::uint32_t> maxSyncBatchSizeHint;
};

// Null or empty: no options. Otherwise a JSON object whose hints are numbers ≥ 1, the sync hint a
// multiple of the commit hint; else UNKNOWN.
StatusOr<WriterOptions> ParseWriterOptions(const char* json);

struct FlowGeometry {
  mxlFlowConfigInfo config{};     // as stored in the flow record (id, format, rate, hints, ring sizes)
  std::uint32_t grainSize = 0;    // discrete: payload bytes per grain
  std::uint16_t totalSlices = 0;  // discrete: slices per grain
  std::size_t wordSize = 0;       // continuous: bytes per sample
};

// The ring for a flow: G = floor(H × rate) grains, or L = 2 × H × rate samples per channel rounded up
// to a whole number of 4096-byte pages of samples. Unlike the real library, a history too short for
// the rate still gives two grains (never an empty ring), and a ring too large to map is UNKNOWN.
StatusOr<FlowGeometry> ComputeGeometry(const FlowDefinition& def, std::uint64_t historyNs,
                                       const WriterOptions& options);

// v210 bytes per line: whole groups of 48 pixels, 128 bytes each.
constexpr std::uint32_t V210LineStride(std::uint32_t width) {
  return (width + 47) / 48 * 128;
}
// The v210a key plane: three 10-bit samples per 32-bit word.
constexpr std::uint32_t V210KeyLineStride(std::uint32_t width) {
  return (width + 2) / 3 * 4;
}

}  // namespace lumetta::mxl
