#pragma once
// The red alarm tags ("SILENCE", "FROZEN", "BLACK") over the top-left corner of the picture, clear
// of the settings panel. Main thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "playback/signal_alarms.hpp"

namespace lumetta::app {

// The tags to show, in a fixed order.
std::vector<std::string> alarmTags(const playback::AlarmsSnapshot& alarms);

// Draws them over the picture fitted into the window; pictureWidth/Height 0: the whole window.
// coveredLeft is the width the settings panel takes from the left edge.
void DrawAlarmTags(const playback::AlarmsSnapshot& alarms, uint32_t swapchainWidth, uint32_t swapchainHeight,
                   uint32_t pictureWidth, uint32_t pictureHeight, float coveredLeft);

}  // namespace lumetta::app
