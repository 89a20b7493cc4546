#pragma once
// Command line of lumetta-testsrc.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace lumetta::testsrc {

inline constexpr const char* kDefaultVideoUuid = "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d01";
inline constexpr const char* kDefaultAudioUuid = "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d02";
inline constexpr const char* kDefaultDataUuid = "d3b6a7e2-5c1f-4b8a-9e0d-1f2a3b4c5d03";

struct Options {
  std::string domain;
  std::string videoUuid = kDefaultVideoUuid;
  std::string audioUuid = kDefaultAudioUuid;
  bool video = true;
  bool audio = true;
  bool data = false;  // an ancillary data flow beside them
  std::string dataUuid = kDefaultDataUuid;
  std::string label;  // every flow's label and group; empty: the default names
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::int64_t rateNum = 50;
  std::int64_t rateDen = 1;
  std::uint32_t channels = 2;
  std::uint32_t sampleRate = 48000;
  std::optional<std::uint64_t> seconds;  // none: until SIGINT or SIGTERM
  // Faults to show a monitor's alarms, from this many seconds after the start on.
  std::optional<std::uint64_t> silenceFrom;       // every channel silent
  std::optional<std::uint64_t> freezeFrom;        // the picture stops changing
  std::optional<std::uint64_t> blackFrom;         // the picture goes black
  std::optional<std::uint64_t> timecodeStopFrom;  // the data flow's time code stops
  std::optional<std::uint64_t> timecodeJumpFrom;  // it jumps an hour ahead
  std::optional<std::uint64_t> noCaptionsFrom;    // its captions carry nothing
  bool help = false;
  bool version = false;
};

// Long options, "--name value" or "--name=value". Errors name the option and what was wrong.
base::Result<Options> ParseOptions(const std::vector<std::string>& args);

std::string UsageText();

}  // namespace lumetta::testsrc
