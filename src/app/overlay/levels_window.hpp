#pragma once
// The "Levels" window (F3): one meter per channel of the audio flow, peak and RMS on a −60 … 0 dBFS
// scale, the two-second peak hold as a tick and a red clip mark. Drawn from the level snapshot the
// audio worker publishes; main thread only.
#include <cstdint>
#include <string>

#include <imgui.h>

#include "playback/level_meter.hpp"

namespace lumetta::app {

// Where a level sits on the scale: 0 at −60 dBFS and below (and silence), 1 at 0 dBFS and above.
float meterFraction(double db);

// Broadcast colouring of an RMS bar: green up to −18 dBFS, yellow to −6, red above.
ImU32 meterRmsColour(double db);

// "-12.0" for a level, "-inf" for silence.
std::string levelText(double db);

// Draws the window when `open` is set; its close button clears `open`.
void DrawLevelsWindow(bool& open, uint32_t swapchainWidth, uint32_t swapchainHeight,
                      const playback::LevelsSnapshot& levels);

}  // namespace lumetta::app
