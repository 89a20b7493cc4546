#pragma once
// The render pass: colour (stored, presented) and D32 depth. The decode and overlay pipelines are
// both built against it. Neither pipeline tests or writes depth, so the depth attachment is never
// cleared: on a CPU Vulkan driver each clear is a pass over every pixel.
#include "base/error.hpp"
#include "renderer/dispatch.hpp"

namespace lumetta::renderer {

inline constexpr VkFormat kDepthFormat = VK_FORMAT_D32_SFLOAT;

// How a frame's pass starts its colour attachment: cleared to the clear colour; left undefined for
// a frame whose clears and draws write every pixel; or kept as transfers wrote it just before the
// pass (the CPU decode's pictures copied into the image). The passes are compatible: the same
// pipelines and framebuffers serve.
enum class ColorLoad { Clear, Overwrite, KeepCopied };

base::Result<VkRenderPass> createRenderPass(const Dispatch& vk, VkDevice dev, VkFormat colorFormat,
                                            ColorLoad load = ColorLoad::Clear);

}  // namespace lumetta::renderer
