#pragma once
// The arithmetic of the overlay draw, apart from Vulkan: the projection pushed to the shaders, the
// scissor of each draw command, and how the host-visible buffers grow.
#include <cstdint>
#include <optional>

#include <imgui.h>

namespace lumetta::imgui {

// The overlay shaders' push-constant block uPushConstant: 16 bytes, vertex and fragment stages.
struct OverlayPushConstants {
  float uScale[2];
  float uTranslate[2];
};
static_assert(sizeof(OverlayPushConstants) == 16);

// Maps display coordinates onto the full viewport: displayPos goes to (-1, -1).
OverlayPushConstants overlayPushConstants(ImVec2 displayPos, ImVec2 displaySize);

struct Scissor {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Scissor&) const = default;
};

// Truncation toward zero into int32; out-of-range values saturate and NaN gives 0, so a wild clip
// rectangle cannot hit undefined behaviour.
int32_t truncToInt32(float v);

// The scissor of a draw command's clip rectangle (x1, y1, x2, y2) in display coordinates, clamped to
// the display; nothing when the clipped rectangle is empty.
std::optional<Scissor> clipScissor(ImVec2 displayPos, ImVec2 displaySize, ImVec4 clipRect);

// Capacity after a frame that needs `need` bytes: unchanged while it suffices, else twice the need.
// Buffers never shrink.
inline constexpr uint64_t grownCapacity(uint64_t current, uint64_t need) {
  return current < need ? 2 * need : current;
}

inline constexpr uint64_t kInitialVertexBufferSize = 65536;
inline constexpr uint64_t kInitialIndexBufferSize = 16384;
inline constexpr uint64_t kVertexStride = sizeof(ImDrawVert);
inline constexpr uint64_t kIndexSize = sizeof(ImDrawIdx);
static_assert(kVertexStride == 20, "the pipeline's vertex layout expects ImDrawVert of 20 bytes");
static_assert(kIndexSize == 2, "the index type is UINT16");

}  // namespace lumetta::imgui
