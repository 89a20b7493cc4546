/*
 * Words the refusals of --listen-channels and compares the wanted channels with the flow's real
 * count. channelsBeyondFlow gives a reason only when a readable audio flow shows a channel is out
 * of range. An empty result can also mean that the flow was not found or its domain could not be
 * listed.
 */
#include "app/core/listen_channels.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "mxl/flow_listing.hpp"

namespace lumetta::app {

std::string listenChannelsError(const std::string& typed, const std::string& why) {
  return fmt::format("invalid argument \"{}\" for \"--listen-channels\" flag: {}", typed, why);
}

std::optional<std::string> channelsBeyondFlow(const std::vector<std::uint32_t>& channels,
                                              const std::string& domain, const std::string& uuid) {
  if (channels.empty() || uuid.empty()) return std::nullopt;
  auto flows = mxl::ListFlows(domain);
  if (!flows) return std::nullopt;
  std::string id = uuid;
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const mxl::FlowSummary& f : *flows) {
    if (f.id != id || !f.error.empty() || f.format != mxl::MXL_DATA_FORMAT_AUDIO || f.channelCount == 0)
      continue;
    // The highest channel decides for all: with 8 channels {2, 7} fits, while {2, 8} gives "the
    // audio flow has 8 channels (0 to 7)". The early return on an empty list keeps this
    // dereference valid.
    const std::uint32_t highest = *std::max_element(channels.begin(), channels.end());
    if (highest < f.channelCount) return std::nullopt;
    if (f.channelCount == 1) return std::string("the audio flow has 1 channel (0)");
    return fmt::format("the audio flow has {} channels (0 to {})", f.channelCount, f.channelCount - 1);
  }
  return std::nullopt;
}

}  // namespace lumetta::app
