#include "app/overlay/layout.hpp"

#include <algorithm>

#include "app/overlay/settings_window.hpp"
#include "app/overlay/stats_window.hpp"

namespace lumetta::app {

namespace {

// Share of the window width a panel may take, and the width below which its texts no longer fit
// (unless the window itself is narrower).
constexpr float kSettingsShare = 0.45f, kSettingsNarrowest = 320;
constexpr float kStatsShare = 0.36f, kStatsNarrowest = 260;

float panelWidth(float window, float share, float narrowest, float widest) {
  return std::clamp(window * share, std::min(narrowest, window), std::min(widest, window));
}

}  // namespace

PanelRect settingsPanelRect(uint32_t windowWidth, uint32_t windowHeight) {
  const float w = static_cast<float>(windowWidth);
  return PanelRect{0, 0, panelWidth(w, kSettingsShare, kSettingsNarrowest, kSettingsWindowWidth),
                   static_cast<float>(windowHeight)};
}

PanelRect statsPanelRect(uint32_t windowWidth, uint32_t windowHeight) {
  const float w = static_cast<float>(windowWidth);
  const float width =
      static_cast<float>(static_cast<int>(panelWidth(w, kStatsShare, kStatsNarrowest, kStatsWindowWidth)));
  return PanelRect{w - width, 0, width, std::min(kStatsWindowHeight, static_cast<float>(windowHeight))};
}

}  // namespace lumetta::app
