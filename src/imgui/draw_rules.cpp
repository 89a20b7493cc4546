/*
 * Turns Dear ImGui's display coordinates into the shaders' scale and offset and into integer
 * scissor rectangles, with plain arithmetic and no shared state.
 */
#include "imgui/draw_rules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumetta::imgui {

OverlayPushConstants overlayPushConstants(ImVec2 displayPos, ImVec2 displaySize) {
  OverlayPushConstants pc{};
  // The display size is a divisor and must not be zero. With displayPos.x 100 and width 800 the
  // scale is 0.0025 and the translation -1.25, so x = 100 maps to -1 and x = 900 to 1.
  pc.uScale[0] = 2.0f / displaySize.x;
  pc.uScale[1] = 2.0f / displaySize.y;
  pc.uTranslate[0] = -1.0f - displayPos.x * pc.uScale[0];
  pc.uTranslate[1] = -1.0f - displayPos.y * pc.uScale[1];
  return pc;
}

int32_t truncToInt32(float v) {
  if (std::isnan(v)) return 0;
  constexpr float lo = static_cast<float>(std::numeric_limits<int32_t>::min());  // -2^31, exact
  // INT32_MAX itself would round up to 2^31 as a float, which the cast below cannot represent.
  constexpr float hi = 2147483520.0f;  // the largest float below 2^31
  return static_cast<int32_t>(std::clamp(v, lo, hi));
}

std::optional<Scissor> clipScissor(ImVec2 displayPos, ImVec2 displaySize, ImVec4 clip) {
  // On an 800-wide display at 0, a clip from -10 to 900 gives left 0 and right 800; one from 810
  // to 900 gives 810 and 800, hence no scissor.
  const int32_t left = std::max(truncToInt32(clip.x - displayPos.x), 0);
  const int32_t right = std::min(truncToInt32(clip.z - displayPos.x), truncToInt32(displaySize.x));
  const int32_t bottom = std::min(truncToInt32(clip.w - displayPos.y), truncToInt32(displaySize.y));
  const int32_t top = std::max(truncToInt32(clip.y - displayPos.y), 0);
  if (left >= right || top >= bottom) return std::nullopt;
  return Scissor{left, top, static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top)};
}

}  // namespace lumetta::imgui
