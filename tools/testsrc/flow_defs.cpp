#include "flow_defs.hpp"

#include <nlohmann/json.hpp>

namespace lumetta::testsrc {

FlowNames NamesFor(const std::string& label) {
  if (label.empty()) return {};
  return FlowNames{label, label, label, label};
}

std::string VideoFlowDef(const std::string& uuid, std::uint32_t width, std::uint32_t height,
                         std::int64_t rateNum, std::int64_t rateDen, const FlowNames& names) {
  nlohmann::ordered_json j = {
      {"id", uuid},
      {"label", names.video},
      {"description", "Colour bars with a moving box, the grain index and a flash every second"},
      {"format", "urn:x-nmos:format:video"},
      {"media_type", "video/v210"},
      {"tags", {{"urn:x-nmos:tag:grouphint/v1.0", {names.group + ":Video"}}}},
      {"grain_rate", {{"numerator", rateNum}, {"denominator", rateDen}}},
      {"frame_width", width},
      {"frame_height", height},
      {"interlace_mode", "progressive"},
      {"colorspace", "BT709"},
      {"components",
       {{{"name", "Y"}, {"width", width}, {"height", height}, {"bit_depth", 10}},
        {{"name", "Cb"}, {"width", width / 2}, {"height", height}, {"bit_depth", 10}},
        {{"name", "Cr"}, {"width", width / 2}, {"height", height}, {"bit_depth", 10}}}},
      {"parents", nlohmann::ordered_json::array()},
  };
  return j.dump(2);
}

std::string AudioFlowDef(const std::string& uuid, std::uint32_t channels, std::uint32_t sampleRate,
                         const FlowNames& names) {
  nlohmann::ordered_json j = {
      {"id", uuid},
      {"label", names.audio},
      {"description", "A tone per channel with a click on every flash frame"},
      {"format", "urn:x-nmos:format:audio"},
      {"media_type", "audio/float32"},
      {"tags", {{"urn:x-nmos:tag:grouphint/v1.0", {names.group + ":Audio"}}}},
      {"sample_rate", {{"numerator", sampleRate}, {"denominator", 1}}},
      {"channel_count", channels},
      {"bit_depth", 32},
      {"parents", nlohmann::ordered_json::array()},
  };
  return j.dump(2);
}

std::string DataFlowDef(const std::string& uuid, std::int64_t rateNum, std::int64_t rateDen,
                        const FlowNames& names) {
  nlohmann::ordered_json j = {
      {"id", uuid},
      {"label", names.data},
      {"description", "Time code from the grain index, a CEA-708 caption packet and AFD 8"},
      {"format", "urn:x-nmos:format:data"},
      {"media_type", "video/smpte291"},
      {"tags", {{"urn:x-nmos:tag:grouphint/v1.0", {names.group + ":Ancillary Data"}}}},
      {"grain_rate", {{"numerator", rateNum}, {"denominator", rateDen}}},
      {"parents", nlohmann::ordered_json::array()},
  };
  return j.dump(2);
}

}  // namespace lumetta::testsrc
