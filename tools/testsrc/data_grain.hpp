#pragma once
// The ancillary data the test source puts in each grain of its data flow: an ST 12-2 time code
// (LTC) on line 9, a CEA-708 caption distribution packet carrying a CEA-608 text pair on line 10 and
// AFD 8 (16:9 coded frame) on line 11. The time code is the grain's time of day: the grains since the
// TAI midnight before the grain's timestamp, labelled at the flow's rate (drop frame at 29.97 and
// 59.94), so it runs one frame per grain and says which grain it is.
#include <cstdint>
#include <optional>
#include <vector>

#include "anc/timecode.hpp"
#include "mxl/records.hpp"

namespace lumetta::testsrc {

// Faults to show a monitor's data alarms, as grain indices from which they hold.
struct DataFaults {
  std::optional<std::uint64_t> timecodeStopFrom;  // the time code stays at this grain's
  std::optional<std::uint64_t> timecodeJumpFrom;  // from this grain on the time code is an hour ahead
  std::optional<std::uint64_t> noCaptionsFrom;    // the CDP carries only null pairs
};

// The time code of grain `index` without faults.
anc::Timecode GrainTimecode(const mxl::mxlRational& rate, std::uint64_t index);

// The grain's payload (from its Length field; the rest of the 4096 bytes is zero).
std::vector<std::uint8_t> DataGrainPayload(const mxl::mxlRational& rate, std::uint64_t index,
                                           const DataFaults& faults = {});

// The caption text the CEA-608 pairs spell, two characters per grain, over and over.
inline constexpr const char* kCaptionText = "LUMETTA TEST CAPTION ";

}  // namespace lumetta::testsrc
