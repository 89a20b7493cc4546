/*
 * Turns the alarm flags of one snapshot into red labels drawn left to right over the picture.
 * DrawAlarmTags gets its texts from alarmTags and draws nothing when there are none. No state is
 * kept between calls, so a tag disappears with the first snapshot whose flag is clear.
 */
#include "app/overlay/alarm_tags.hpp"

#include <algorithm>

#include <imgui.h>

namespace lumetta::app {

std::vector<std::string> alarmTags(const playback::AlarmsSnapshot& a) {
  std::vector<std::string> tags;
  if (a.silence) tags.emplace_back("SILENCE");
  if (a.frozen) tags.emplace_back("FROZEN");
  if (a.black) tags.emplace_back("BLACK");
  return tags;
}

void DrawAlarmTags(const playback::AlarmsSnapshot& alarms, uint32_t swapchainWidth, uint32_t swapchainHeight,
                   uint32_t pictureWidth, uint32_t pictureHeight, float coveredLeft) {
  const std::vector<std::string> tags = alarmTags(alarms);
  if (tags.empty()) return;
  const float w = static_cast<float>(swapchainWidth), h = static_cast<float>(swapchainHeight);
  // The picture as the renderer fits it: scaled by the smaller ratio, centred.
  float left = 0, top = 0;
  // A zero size would divide by zero, so the origin then stays at the window's corner. A 1440x1080
  // picture in a 1920x1080 window has scale 1 and left 240.
  if (pictureWidth > 0 && pictureHeight > 0) {
    const float scale = std::min(w / static_cast<float>(pictureWidth), h / static_cast<float>(pictureHeight));
    left = (w - static_cast<float>(pictureWidth) * scale) / 2;
    top = (h - static_cast<float>(pictureHeight) * scale) / 2;
  }
  ImDrawList* draw = ImGui::GetForegroundDrawList();
  const float pad = 6;
  // Whichever reaches further right wins, the black border or the panel: left 240 and coveredLeft
  // 400 start the tags at x 410.
  ImVec2 at(std::max(left, coveredLeft) + 10, top + 10);
  for (const std::string& tag : tags) {
    const ImVec2 size = ImGui::CalcTextSize(tag.c_str());
    draw->AddRectFilled(at, ImVec2(at.x + size.x + 2 * pad, at.y + size.y + 2 * pad),
                        IM_COL32(210, 0, 0, 235), 3);
    draw->AddText(ImVec2(at.x + pad, at.y + pad), IM_COL32(255, 255, 255, 255), tag.c_str());
    at.x += size.x + 2 * pad + 8;
  }
}

}  // namespace lumetta::app
