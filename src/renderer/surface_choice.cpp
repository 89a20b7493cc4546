/*
 * Picks surface settings from lists the caller has already queried; nothing here calls Vulkan or
 * keeps state.
 */
#include "renderer/surface_choice.hpp"

namespace lumetta::renderer {

base::Result<VkSurfaceFormatKHR> chooseSurfaceFormat(std::span<const VkSurfaceFormatKHR> formats) {
  if (formats.empty()) return base::Fail(base::NewError("vk: the surface reports no image formats"));
  // The preference loop is the outer one, so it outranks the surface's order: B8G8R8A8 listed
  // before A2B10G10R10, both SRGB_NONLINEAR, still gives A2B10G10R10.
  for (VkFormat want :
       {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM}) {
    for (const VkSurfaceFormatKHR& f : formats) {
      if (f.format == want && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) return f;
    }
  }
  return formats.front();
}

VkPresentModeKHR choosePresentMode(std::span<const VkPresentModeKHR> modes) {
  for (VkPresentModeKHR m : modes) {
    if (m == VK_PRESENT_MODE_MAILBOX_KHR) return m;
  }
  // No lookup is needed, since Vulkan requires presentable surfaces to support FIFO.
  return VK_PRESENT_MODE_FIFO_KHR;
}

uint32_t clamp(int32_t v, uint32_t min, uint32_t max) {
  if (v > static_cast<int32_t>(max)) return max;
  if (v < static_cast<int32_t>(min)) return min;
  return static_cast<uint32_t>(v);
}

}  // namespace lumetta::renderer
