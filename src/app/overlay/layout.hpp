#pragma once
// Where the two panels sit, sized from the window so the picture stays visible and neither panel
// reaches outside: "Settings & Info" down the left, "Stats" in the top-right corner. On a large
// window they keep their full sizes (700 wide, and 460 x 550).
#include <cstdint>

namespace lumetta::app {

struct PanelRect {
  float X = 0, Y = 0, Width = 0, Height = 0;
};

PanelRect settingsPanelRect(uint32_t windowWidth, uint32_t windowHeight);
PanelRect statsPanelRect(uint32_t windowWidth, uint32_t windowHeight);

}  // namespace lumetta::app
