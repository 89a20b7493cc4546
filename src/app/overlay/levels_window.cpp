/*
 * Draws a row per channel from a level snapshot: the RMS bar with the peak and hold marks over it,
 * a clip box, and the figures. meterFraction turns decibels into a share of the bar's width, so
 * the three levels share one scale. The shapes go straight into the window's draw list at the
 * cursor, which is why drawMeter reserves their space itself.
 */
#include "app/overlay/levels_window.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "app/overlay/text.hpp"

namespace lumetta::app {

using overlay::Textf;

namespace {

constexpr float kWindowWidth = 440;
constexpr float kBarWidth = 250;
constexpr ImU32 kTrack = IM_COL32(40, 40, 40, 255);
constexpr ImU32 kRmsGreen = IM_COL32(40, 190, 70, 255);
constexpr ImU32 kRmsYellow = IM_COL32(220, 200, 40, 255);
constexpr ImU32 kRmsRed = IM_COL32(230, 60, 40, 255);
constexpr ImU32 kPeak = IM_COL32(170, 240, 170, 255);
constexpr ImU32 kHold = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kClip = IM_COL32(255, 0, 0, 255);

void drawMeter(std::size_t index, const playback::ChannelLevel& ch) {
  Textf("{:2}", index);
  ImGui::SameLine();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  const float clipW = h;
  draw->AddRectFilled(at, ImVec2(at.x + kBarWidth, at.y + h), kTrack);
  const float rms = meterFraction(ch.rmsDb) * kBarWidth;
  // The order of drawing matters: the peak and hold marks come after this bar so that it cannot
  // cover them. A level at or below the floor has no width and leaves just the track.
  if (rms > 0) draw->AddRectFilled(at, ImVec2(at.x + rms, at.y + h), meterRmsColour(ch.rmsDb));
  const float peak = meterFraction(ch.peakDb) * kBarWidth;
  // The mark ends at the level instead of being centred on it, so at full scale it still lies
  // inside the track.
  if (peak > 0) draw->AddRectFilled(ImVec2(at.x + peak - 2, at.y), ImVec2(at.x + peak, at.y + h), kPeak);
  const float hold = meterFraction(ch.holdDb) * kBarWidth;
  if (hold > 0) draw->AddRectFilled(ImVec2(at.x + hold - 1, at.y), ImVec2(at.x + hold + 1, at.y + h), kHold);
  const ImVec2 clipAt(at.x + kBarWidth + 4, at.y);
  if (ch.clipped) {
    draw->AddRectFilled(clipAt, ImVec2(clipAt.x + clipW, clipAt.y + h), kClip);
  } else {
    draw->AddRect(clipAt, ImVec2(clipAt.x + clipW, clipAt.y + h), kTrack);
  }
  // Draw-list shapes do not move the ImGui cursor, so this reserves their room: the bar, the clip
  // box, and 4 pixels on either side of the box. Without it the figures would be drawn over the
  // bar.
  ImGui::Dummy(ImVec2(kBarWidth + clipW + 8, h));
  ImGui::SameLine();
  Textf("{:>5} {:>5}{}", levelText(ch.peakDb), levelText(ch.rmsDb), ch.clipped ? " CLIP" : "");
}

}  // namespace

ImU32 meterRmsColour(double db) {
  // A limit belongs to the louder colour: exactly -6 is red and exactly -18 is yellow.
  return db >= -6 ? kRmsRed : db >= -18 ? kRmsYellow : kRmsGreen;
}

float meterFraction(double db) {
  // Written as a negated comparison so that NaN, like silence, gives 0 and not a meaningless
  // width.
  if (!(db > playback::kMeterFloorDb)) return 0.0f;
  if (db >= 0) return 1.0f;
  // With the floor at -60, a level of -15 gives (-15 + 60) / 60 = 0.75, which is 187.5 pixels of
  // the 250 pixel bar.
  return static_cast<float>((db - playback::kMeterFloorDb) / -playback::kMeterFloorDb);
}

std::string levelText(double db) {
  if (std::isinf(db) && db < 0) return "-inf";
  return fmt::format("{:.1f}", db);
}

void DrawLevelsWindow(bool& open, uint32_t swapchainWidth, uint32_t swapchainHeight,
                      const playback::LevelsSnapshot& levels) {
  if (!open) return;
  // A 720 pixel high swapchain gives 432; at 1080 the share would be 648, so the limit of 560
  // applies.
  const float height = std::min(static_cast<float>(swapchainHeight) * 0.6f, 560.0f);
  // Places the window in the bottom-right corner on first use only, so a position the user has
  // dragged it to is kept.
  ImGui::SetNextWindowPos(
      ImVec2(static_cast<float>(swapchainWidth) - kWindowWidth, static_cast<float>(swapchainHeight) - height),
      ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSize(ImVec2(kWindowWidth, height), ImGuiCond_FirstUseEver);
  // Begin can clear open when the close button is pressed, so the flag is tested again before the
  // contents are drawn.
  if (ImGui::Begin("Levels", &open) && open) {
    if (levels.channels.empty()) {
      ImGui::TextUnformatted("No audio yet");
    } else {
      Textf("peak / RMS dBFS, -60 ... 0, hold {}s", playback::kPeakHold.count());
      if (levels.flowChannels > levels.channels.size())
        Textf("first {} of {} channels", levels.channels.size(), levels.flowChannels);
      for (std::size_t c = 0; c < levels.channels.size(); ++c) drawMeter(c, levels.channels[c]);
    }
  }
  // ImGui wants End after every Begin, even one that returned false for a collapsed window, so it
  // stays outside the condition.
  ImGui::End();
}

}  // namespace lumetta::app
