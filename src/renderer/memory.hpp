#pragma once
// The Vulkan resource operations the renderer and the overlay backend share, with fixed settings:
// memory-type choice, buffers (optionally mapped for their whole life) and 2D device-local images.
#include <cstdint>

#include "base/error.hpp"
#include "renderer/dispatch.hpp"

namespace lumetta::renderer {

// A buffer and its memory. The zero record stands for no buffer.
struct BufferAllocation {
  VkBuffer Buffer = VK_NULL_HANDLE;
  VkDeviceMemory Memory = VK_NULL_HANDLE;
  uint64_t Size = 0;
  void* Mapped = nullptr;  // host pointer of the mapping; null when not mapped
};

// An image and its memory. The zero record stands for no image.
struct ImageAllocation {
  VkImage Image = VK_NULL_HANDLE;
  VkDeviceMemory Memory = VK_NULL_HANDLE;
};

// The lowest memory-type index whose bit is set in typeBits and whose flags hold all of wanted;
// otherwise "vk: no memory type for bits %#x props %#x".
base::Result<uint32_t> chooseMemoryType(const VkPhysicalDeviceMemoryProperties& props, uint32_t typeBits,
                                        VkMemoryPropertyFlags wanted);
base::Result<uint32_t> FindMemoryType(const Dispatch& vk, VkPhysicalDevice pd, uint32_t typeBits,
                                      VkMemoryPropertyFlags wanted);

// Exclusive buffer of `size` bytes bound at offset 0; with `map`, mapped from 0 over `size` bytes
// until it is destroyed. A failure releases whatever this call made.
base::Result<BufferAllocation> CreateBuffer(const Dispatch& vk, VkPhysicalDevice pd, VkDevice dev,
                                            uint64_t size, VkBufferUsageFlags usage,
                                            VkMemoryPropertyFlags wanted, bool map);
// Destroys the buffer, then frees its memory (which unmaps it); null handles are skipped. The
// record is reset to zero.
void DestroyBuffer(const Dispatch& vk, VkDevice dev, BufferAllocation& b);

// 2D image, 1 layer, 1 sample, optimal tiling, exclusive, initial layout UNDEFINED, in device-local
// memory bound at offset 0. mipLevels 0 means 1. A failure releases whatever this call made.
base::Result<ImageAllocation> CreateImage(const Dispatch& vk, VkPhysicalDevice pd, VkDevice dev,
                                          VkFormat format, uint32_t width, uint32_t height,
                                          VkImageUsageFlags usage, uint32_t mipLevels);
// Destroys the image, then frees its memory; null handles are skipped; the record is reset.
void DestroyImage(const Dispatch& vk, VkDevice dev, ImageAllocation& img);

}  // namespace lumetta::renderer
