#pragma once
// The latency lines of the Stats window: the video grain's age at presentation and the audio
// latency to the device, green below 2 grain periods, yellow below 5, red from 5.
#include <string>

#include "playback/latency.hpp"

namespace lumetta::app {

// "<which> 45.0 ms (2.3 grains)"; empty when there is no figure.
std::string latencyText(const char* which, const std::optional<base::Duration>& latency,
                        const std::optional<base::Duration>& grainPeriod);

void DrawLatencyLines(const playback::LatencySnapshot& latency);

}  // namespace lumetta::app
