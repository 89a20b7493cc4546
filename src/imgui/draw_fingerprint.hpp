#pragma once
// A fingerprint of what an overlay frame draws, so the frame loop can tell that Dear ImGui's output
// did not change since the last draw and skip drawing it again.
#include <cstdint>

#include <imgui.h>

namespace lumetta::imgui {

// Covers the display rectangle and every draw list's vertices, indices and commands (clip
// rectangle, texture, counts, offsets). Equal draw output gives equal fingerprints; null or
// invalid draw data gives 0.
uint64_t DrawDataFingerprint(const ImDrawData* data);

}  // namespace lumetta::imgui
