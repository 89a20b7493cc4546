/*
 * Works out the hint's opacity from the elapsed seconds and draws its text on a dark rounded box,
 * centred near the bottom edge.
 */
#include "app/overlay/hint.hpp"

#include <algorithm>
#include <cfloat>

#include <imgui.h>

namespace lumetta::app {

float hintAlpha(double seconds) {
  if (seconds <= kHintShownSeconds) return 1;
  // At 5 seconds this gives 1 - (5 - 4) / 2 = 0.5, and at 6 it reaches 0; the clamp holds it there
  // afterwards.
  return static_cast<float>(std::clamp(1 - (seconds - kHintShownSeconds) / kHintFadeSeconds, 0.0, 1.0));
}

void DrawHotkeyHint(double seconds, uint32_t width, uint32_t height) {
  const float alpha = hintAlpha(seconds);
  if (alpha <= 0) return;
  const char* text = "F1 settings \u00b7 F2 stats";
  // The foreground list is drawn above the ImGui windows, so the hint needs no window of its own.
  ImDrawList* draw = ImGui::GetForegroundDrawList();
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, text);
  const float pad = size / 2;
  const ImVec2 pos((static_cast<float>(width) - extent.x) / 2,
                   static_cast<float>(height) - extent.y - 3 * pad);
  draw->AddRectFilled(ImVec2(pos.x - pad, pos.y - pad / 2),
                      ImVec2(pos.x + extent.x + pad, pos.y + extent.y + pad / 2),
                      ImGui::ColorConvertFloat4ToU32(ImVec4(0, 0, 0, 0.7f * alpha)), pad);
  draw->AddText(font, size, pos, ImGui::ColorConvertFloat4ToU32(ImVec4(1, 1, 1, alpha)), text);
}

}  // namespace lumetta::app
