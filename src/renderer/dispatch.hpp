#pragma once
// Our own Vulkan dispatch table. The loader library is opened by file name at run time (it is
// never linked); its vkGetInstanceProcAddr fills the global entries, then the instance entries for
// one VkInstance, then the device entries for one VkDevice. Call sites read `vk.CreateBuffer(...)`.
//
// A Dispatch is a plain value of function pointers: copy it freely. It stays valid while the
// instance and device it was loaded for live. Tests substitute single entries to inject failures.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "renderer/vk.hpp"

namespace lumetta::renderer {

// Entry points, by name without the "vk" prefix.
#define LUMETTA_VK_GLOBAL(X)              \
  X(CreateInstance)                       \
  X(EnumerateInstanceExtensionProperties) \
  X(EnumerateInstanceLayerProperties)     \
  X(EnumerateInstanceVersion)

#define LUMETTA_VK_INSTANCE(X)              \
  X(DestroyInstance)                        \
  X(EnumeratePhysicalDevices)               \
  X(GetPhysicalDeviceProperties)            \
  X(GetPhysicalDeviceFeatures)              \
  X(GetPhysicalDeviceQueueFamilyProperties) \
  X(GetPhysicalDeviceMemoryProperties)      \
  X(GetPhysicalDeviceFormatProperties)      \
  X(CreateDevice)                           \
  X(GetDeviceProcAddr)                      \
  X(EnumerateDeviceExtensionProperties)

// Present only when the instance enabled VK_KHR_surface / VK_EXT_debug_utils.
#define LUMETTA_VK_INSTANCE_OPTIONAL(X)      \
  X(DestroySurfaceKHR)                       \
  X(GetPhysicalDeviceSurfaceSupportKHR)      \
  X(GetPhysicalDeviceSurfaceCapabilitiesKHR) \
  X(GetPhysicalDeviceSurfaceFormatsKHR)      \
  X(GetPhysicalDeviceSurfacePresentModesKHR) \
  X(CreateDebugUtilsMessengerEXT)            \
  X(DestroyDebugUtilsMessengerEXT)

#define LUMETTA_VK_DEVICE(X)      \
  X(DestroyDevice)                \
  X(GetDeviceQueue)               \
  X(DeviceWaitIdle)               \
  X(QueueSubmit)                  \
  X(QueueWaitIdle)                \
  X(CreateBuffer)                 \
  X(DestroyBuffer)                \
  X(GetBufferMemoryRequirements)  \
  X(BindBufferMemory)             \
  X(CreateImage)                  \
  X(DestroyImage)                 \
  X(GetImageMemoryRequirements)   \
  X(BindImageMemory)              \
  X(AllocateMemory)               \
  X(FreeMemory)                   \
  X(MapMemory)                    \
  X(UnmapMemory)                  \
  X(FlushMappedMemoryRanges)      \
  X(InvalidateMappedMemoryRanges) \
  X(CreateImageView)              \
  X(DestroyImageView)             \
  X(CreateSampler)                \
  X(DestroySampler)               \
  X(CreateRenderPass)             \
  X(DestroyRenderPass)            \
  X(CreateFramebuffer)            \
  X(DestroyFramebuffer)           \
  X(CreateCommandPool)            \
  X(DestroyCommandPool)           \
  X(AllocateCommandBuffers)       \
  X(FreeCommandBuffers)           \
  X(ResetCommandBuffer)           \
  X(BeginCommandBuffer)           \
  X(EndCommandBuffer)             \
  X(CreateSemaphore)              \
  X(DestroySemaphore)             \
  X(CreateFence)                  \
  X(DestroyFence)                 \
  X(WaitForFences)                \
  X(ResetFences)                  \
  X(GetFenceStatus)               \
  X(CreateShaderModule)           \
  X(DestroyShaderModule)          \
  X(CreateDescriptorSetLayout)    \
  X(DestroyDescriptorSetLayout)   \
  X(CreatePipelineLayout)         \
  X(DestroyPipelineLayout)        \
  X(CreateGraphicsPipelines)      \
  X(DestroyPipeline)              \
  X(CreateDescriptorPool)         \
  X(DestroyDescriptorPool)        \
  X(AllocateDescriptorSets)       \
  X(UpdateDescriptorSets)         \
  X(CmdBeginRenderPass)           \
  X(CmdEndRenderPass)             \
  X(CmdSetViewport)               \
  X(CmdSetScissor)                \
  X(CmdBindPipeline)              \
  X(CmdBindDescriptorSets)        \
  X(CmdPushConstants)             \
  X(CmdDraw)                      \
  X(CmdDrawIndexed)               \
  X(CmdBindVertexBuffers)         \
  X(CmdBindIndexBuffer)           \
  X(CmdPipelineBarrier)           \
  X(CmdClearAttachments)          \
  X(CmdCopyBuffer)                \
  X(CmdCopyBufferToImage)         \
  X(CmdCopyImageToBuffer)

// Present only when the device enabled VK_KHR_swapchain.
#define LUMETTA_VK_DEVICE_OPTIONAL(X) \
  X(CreateSwapchainKHR)               \
  X(DestroySwapchainKHR)              \
  X(GetSwapchainImagesKHR)            \
  X(AcquireNextImageKHR)              \
  X(QueuePresentKHR)

struct Dispatch {
  PFN_vkGetInstanceProcAddr GetInstanceProcAddr = nullptr;
#define LUMETTA_VK_FIELD(name) PFN_vk##name name = nullptr;
  LUMETTA_VK_GLOBAL(LUMETTA_VK_FIELD)
  LUMETTA_VK_INSTANCE(LUMETTA_VK_FIELD)
  LUMETTA_VK_INSTANCE_OPTIONAL(LUMETTA_VK_FIELD)
  LUMETTA_VK_DEVICE(LUMETTA_VK_FIELD)
  LUMETTA_VK_DEVICE_OPTIONAL(LUMETTA_VK_FIELD)
#undef LUMETTA_VK_FIELD
};

// The loader library candidates in the order they are tried: VULKAN_LIBRARY when set and not
// empty, then "libvulkan.so.1", "libvulkan.so" (Linux); "libvulkan.1.dylib", "libvulkan.dylib",
// "libMoltenVK.dylib" (macOS); "vulkan-1.dll" (Windows).
base::Result<std::vector<std::string>> vulkanLibraryCandidatesForOS(std::string_view os,
                                                                    const char* vulkanLibraryEnv);

// Opens the loader and fills GetInstanceProcAddr and the global entries. When no candidate opens:
// "vk: vulkan: unable to load Vulkan loader: %w" with one line per candidate.
[[nodiscard]] base::Error OpenVulkanLoader(Dispatch& vk);
[[nodiscard]] base::Error openVulkanLoaderFrom(Dispatch& vk, const std::vector<std::string>& candidates);

// Fill the instance entries (after vkCreateInstance) and the device entries (after vkCreateDevice).
// A missing core entry is the error "vk: missing entry point vk<Name>"; extension entries stay null
// when the extension was not enabled.
[[nodiscard]] base::Error LoadInstanceEntries(Dispatch& vk, VkInstance instance);
[[nodiscard]] base::Error LoadDeviceEntries(Dispatch& vk, VkDevice device);

}  // namespace lumetta::renderer
