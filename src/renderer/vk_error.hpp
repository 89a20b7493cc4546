#pragma once
// Vulkan results as error texts: "<function>: <result name>", e.g.
// "vkCreateSwapchainKHR: VK_ERROR_OUT_OF_DEVICE_MEMORY". Unnamed results print as "VkResult(%d)".
#include <string>

#include "base/error.hpp"
#include "renderer/vk.hpp"

namespace lumetta::renderer {

std::string ResultName(VkResult r);

// The error of a failed call; success for VK_SUCCESS.
base::Error VkError(const char* function, VkResult r);

}  // namespace lumetta::renderer
