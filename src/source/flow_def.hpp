#pragma once
// The part of a flow's JSON definition the sources use. Definitions are written by other programs,
// so decoding is lenient: unknown members are ignored, member names match without regard to letter
// case, absent or null members keep their zero value; a member of the wrong JSON type fails.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace lumetta::source {

struct flowDefRate {
  std::int64_t Numerator = 0;
  std::int64_t Denominator = 0;
};

struct flowDef {
  std::string Label;             // "label"
  std::int64_t FrameWidth = 0;   // "frame_width" (signed: a definition may lie with a negative value)
  std::int64_t FrameHeight = 0;  // "frame_height"
  std::string MediaType;         // "media_type", decoded, not used
  std::string Colorspace;        // "colorspace", decoded, not used
  flowDefRate GrainRate;         // "grain_rate", decoded, not used (the rate comes from the flow info)
};

// Decodes a definition text. Text that is not JSON gives the parser's error; a root that is not an
// object (an array, a number) gives "json: cannot unmarshal <type> into flow definition".
base::Result<flowDef> decodeFlowDef(std::string_view text);

}  // namespace lumetta::source
