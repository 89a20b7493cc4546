#pragma once
// The overlay's font, compiled into the program: JetBrains Mono Regular.
#include <cstddef>
#include <span>

#include <imgui.h>

namespace lumetta::imgui {

inline constexpr float kOverlayFontSize = 18.0f;

// The embedded TrueType bytes; static data, so they stay valid and in place for the whole process.
std::span<const unsigned char> OverlayFontData();

// Adds the embedded font to the atlas at 18 px with the default glyph ranges, the atlas only
// reading the bytes, and makes it the default font. Null when Dear ImGui cannot load it.
ImFont* AddOverlayFont(ImGuiIO& io);

}  // namespace lumetta::imgui
