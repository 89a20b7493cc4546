#pragma once
// The Vulkan objects the window start-up makes before the renderer: the instance, the physical
// device list, the graphics queue family and the logical device.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/startup/device_listings.hpp"
#include "base/error.hpp"
#include "renderer/dispatch.hpp"

namespace lumetta::app {

inline constexpr uint32_t kVulkanApiVersion = 0x403000;  // 1.3
inline constexpr const char* kDebugUtilsExtension = "VK_EXT_debug_utils";

// Application "Lumetta", engine "no engine", versions 0, API 1.3, no layers, these extensions;
// then the instance entries of vk are loaded.
base::Result<VkInstance> createVulkanInstance(renderer::Dispatch& vk,
                                              const std::vector<std::string>& extensions);

base::Result<std::vector<VkPhysicalDevice>> enumeratePhysicalDevices(const renderer::Dispatch& vk,
                                                                     VkInstance instance);

// Name and type of each device, in enumeration order, as --list-gpu and --gpu-id number them.
std::vector<GpuListingEntry> describePhysicalDevices(const renderer::Dispatch& vk,
                                                     const std::vector<VkPhysicalDevice>& devices);

// The first family whose flags have the graphics bit.
std::optional<uint32_t> firstGraphicsFamily(std::span<const VkQueueFamilyProperties> families);
std::vector<VkQueueFamilyProperties> queueFamilies(const renderer::Dispatch& vk, VkPhysicalDevice pd);

// One queue of the family at priority 1.0 and the one extension VK_KHR_swapchain; then the device
// entries of vk are loaded.
base::Result<VkDevice> createLogicalDevice(renderer::Dispatch& vk, VkPhysicalDevice pd, uint32_t family);

}  // namespace lumetta::app
