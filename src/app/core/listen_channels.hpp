#pragma once
// --listen-channels at start-up: the list's own checks, and its indexes against the audio flow
// when the flow is already there (a flow that appears later is checked as it plays).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace lumetta::app {

// The command-line error text for a list that was refused:
// "invalid argument \"5,5\" for \"--listen-channels\" flag: channel 5 is listed twice".
std::string listenChannelsError(const std::string& typed, const std::string& why);

// Why the chosen channels do not fit the audio flow `uuid` of `domain` ("the audio flow has 4
// channels (0 to 3)"); empty when they fit, or when the flow cannot be found or read yet.
std::optional<std::string> channelsBeyondFlow(const std::vector<std::uint32_t>& channels,
                                              const std::string& domain, const std::string& uuid);

}  // namespace lumetta::app
