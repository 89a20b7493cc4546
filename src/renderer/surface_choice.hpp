#pragma once
// The pure choices made for a surface: image format, present mode and the swapchain extent.
#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "renderer/vk.hpp"

namespace lumetta::renderer {

// The swapchain format. The decode shader writes gamma-encoded R'G'B' that must reach the screen
// unchanged, so a UNORM format is wanted; an _SRGB format would encode the values a second time.
// In order: A2B10G10R10_UNORM_PACK32, B8G8R8A8_UNORM, R8G8B8A8_UNORM, each with SRGB_NONLINEAR;
// only then the first reported pair. No pairs at all is an error.
base::Result<VkSurfaceFormatKHR> chooseSurfaceFormat(std::span<const VkSurfaceFormatKHR> formats);

// MAILBOX when offered, FIFO otherwise.
VkPresentModeKHR choosePresentMode(std::span<const VkPresentModeKHR> modes);

// One dimension of the swapchain extent: above max becomes max, else below min becomes min; the
// comparisons are made on signed 32-bit values.
uint32_t clamp(int32_t v, uint32_t min, uint32_t max);

}  // namespace lumetta::renderer
