#pragma once
// What the overlay shows of the ancillary data feed: the time code as a strip over the bottom of the
// picture (T toggles it), a "CC" tag while captions carry data, the data alarms as red tags, and the
// Data section of the Stats window. The texts are pure functions so they can be tested without
// ImGui; the Draw calls are main thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "playback/data_store.hpp"

namespace lumetta::app {

// Whether what was decoded is current: the feed plays and a grain of it was decoded.
bool dataLive(const playback::DataSnapshot& data);

// "10:20:31:15" (';' before the frames for drop frame); nothing without a current time code.
std::optional<std::string> timecodeStripText(const playback::DataSnapshot& data);

struct DataTag {
  std::string Text;
  bool Alarm = false;  // red; otherwise the neutral caption tag
};
// "CC" while captions carry data, then "TC STOPPED", "TC JUMP", "CC LOST", in that order.
std::vector<DataTag> dataTags(const playback::DataSnapshot& data);

// The Data section's lines: flow, state, time code, captions and AFD, packets per grain by kind,
// damaged grains and the last reason.
std::vector<std::string> dataSectionLines(const playback::DataSnapshot& data);

// The strip and the tags over the picture fitted into the window (picture size 0: the whole window).
void DrawDataOverlay(bool stripShown, const playback::DataSnapshot& data, uint32_t swapchainWidth,
                     uint32_t swapchainHeight, uint32_t pictureWidth, uint32_t pictureHeight);
// The "Data" section of the Stats window, when a data feed is followed.
void DrawDataSection(const playback::DataSnapshot& data);

}  // namespace lumetta::app
