#pragma once
// The NMOS flow definitions the test source publishes.
#include <cstdint>
#include <string>

namespace lumetta::testsrc {

inline constexpr const char* kVideoLabel = "Lumetta Test Pattern";
inline constexpr const char* kAudioLabel = "Lumetta Test Tone";
inline constexpr const char* kDataLabel = "Lumetta Test Data";

std::string VideoFlowDef(const std::string& uuid, std::uint32_t width, std::uint32_t height,
                         std::int64_t rateNum, std::int64_t rateDen);
std::string AudioFlowDef(const std::string& uuid, std::uint32_t channels, std::uint32_t sampleRate);
// An ancillary data flow (video/smpte291) at the video's rate, in the same group.
std::string DataFlowDef(const std::string& uuid, std::int64_t rateNum, std::int64_t rateDen);

}  // namespace lumetta::testsrc
