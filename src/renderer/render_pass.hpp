#pragma once
// The one render pass: colour (cleared, stored, presented) and D32 depth (cleared every frame).
// The decode and overlay pipelines are both built against it.
#include "base/error.hpp"
#include "renderer/dispatch.hpp"

namespace lumetta::renderer {

inline constexpr VkFormat kDepthFormat = VK_FORMAT_D32_SFLOAT;

base::Result<VkRenderPass> createRenderPass(const Dispatch& vk, VkDevice dev, VkFormat colorFormat);

}  // namespace lumetta::renderer
