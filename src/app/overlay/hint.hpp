#pragma once
// The one-line hint "F1 settings · F2 stats" shown at the bottom of the window for the first seconds
// while the settings panel is closed, so a user who starts with the panels hidden finds them.
#include <cstdint>

namespace lumetta::app {

inline constexpr double kHintShownSeconds = 4;
inline constexpr double kHintFadeSeconds = 2;

// The hint's opacity at `seconds` since the overlay started: 1, then fading to 0.
float hintAlpha(double seconds);

// Draws the hint over everything; nothing once it has faded.
void DrawHotkeyHint(double seconds, uint32_t width, uint32_t height);

}  // namespace lumetta::app
