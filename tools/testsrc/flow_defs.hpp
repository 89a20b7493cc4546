#pragma once
// The NMOS flow definitions the test source publishes.
#include <cstdint>
#include <string>

namespace lumetta::testsrc {

inline constexpr const char* kVideoLabel = "Lumetta Test Pattern";
inline constexpr const char* kAudioLabel = "Lumetta Test Tone";
inline constexpr const char* kDataLabel = "Lumetta Test Data";
inline constexpr const char* kDefaultGroup = "Lumetta Test Source";

// The labels of the published flows and the group their group hints name ("GROUP:Video", ...).
struct FlowNames {
  std::string group = kDefaultGroup;
  std::string video = kVideoLabel;
  std::string audio = kAudioLabel;
  std::string data = kDataLabel;
};

// Every flow labelled `label` and grouped under it (several sources in one domain then pair their
// own flows); the default names when `label` is empty.
FlowNames NamesFor(const std::string& label);

std::string VideoFlowDef(const std::string& uuid, std::uint32_t width, std::uint32_t height,
                         std::int64_t rateNum, std::int64_t rateDen, const FlowNames& names = {});
std::string AudioFlowDef(const std::string& uuid, std::uint32_t channels, std::uint32_t sampleRate,
                         const FlowNames& names = {});
// An ancillary data flow (video/smpte291) at the video's rate, in the same group.
std::string DataFlowDef(const std::string& uuid, std::int64_t rateNum, std::int64_t rateDen,
                        const FlowNames& names = {});

}  // namespace lumetta::testsrc
