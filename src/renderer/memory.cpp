/*
 * Creates and destroys buffers and images, each with its own memory allocation. Creation runs in a
 * fixed order: make the object, ask for its memory requirements, allocate from a matching type,
 * then bind. Handles go into the record as they are made, so an error after the first step can
 * pass the half-filled record to the matching destroy function, which skips what is still null.
 */
#include "renderer/memory.hpp"

#include "renderer/vk_error.hpp"

namespace lumetta::renderer {

base::Result<uint32_t> chooseMemoryType(const VkPhysicalDeviceMemoryProperties& props, uint32_t typeBits,
                                        VkMemoryPropertyFlags wanted) {
  for (uint32_t i = 0; i < props.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; ++i) {
    // A type may have more flags than wanted, but not fewer. With typeBits 0x6, wanted 0x6 and
    // flags 0x1, 0x2, 0x6, type 0 is excluded by its bit, type 1 lacks 0x4, and 2 is returned. The
    // loop bound keeps the shift below 32.
    if ((typeBits & (1u << i)) && (props.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
  }
  return base::Fail(base::Errorf("vk: no memory type for bits {:#x} props {:#x}", typeBits, wanted));
}

base::Result<uint32_t> FindMemoryType(const Dispatch& vk, VkPhysicalDevice pd, uint32_t typeBits,
                                      VkMemoryPropertyFlags wanted) {
  VkPhysicalDeviceMemoryProperties props{};
  vk.GetPhysicalDeviceMemoryProperties(pd, &props);
  return chooseMemoryType(props, typeBits, wanted);
}

namespace {

// Memory for an object with these requirements, of the lowest type holding all of wanted.
base::Result<VkDeviceMemory> allocateFor(const Dispatch& vk, VkPhysicalDevice pd, VkDevice dev,
                                         const VkMemoryRequirements& req, VkMemoryPropertyFlags wanted) {
  auto type = FindMemoryType(vk, pd, req.memoryTypeBits, wanted);
  if (!type) return base::Fail(type.error());
  VkMemoryAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  // The size comes from the requirements because the driver may need more than the object's
  // nominal size.
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = *type;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  if (VkResult r = vk.AllocateMemory(dev, &ai, nullptr, &memory); r != VK_SUCCESS) {
    return base::Fail(VkError("vkAllocateMemory", r));
  }
  return memory;
}

}  // namespace

base::Result<BufferAllocation> CreateBuffer(const Dispatch& vk, VkPhysicalDevice pd, VkDevice dev,
                                            uint64_t size, VkBufferUsageFlags usage,
                                            VkMemoryPropertyFlags wanted, bool map) {
  BufferAllocation b;
  // Size keeps the requested byte count, which can be smaller than the memory allocated behind it.
  b.Size = size;
  VkBufferCreateInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  bi.size = size;
  bi.usage = usage;
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // Nothing exists yet on this failure, so there is nothing to release; the later failures go
  // through DestroyBuffer.
  if (VkResult r = vk.CreateBuffer(dev, &bi, nullptr, &b.Buffer); r != VK_SUCCESS) {
    return base::Fail(VkError("vkCreateBuffer", r));
  }
  VkMemoryRequirements req{};
  vk.GetBufferMemoryRequirements(dev, b.Buffer, &req);
  auto memory = allocateFor(vk, pd, dev, req, wanted);
  if (!memory) {
    DestroyBuffer(vk, dev, b);
    return base::Fail(memory.error());
  }
  b.Memory = *memory;
  if (VkResult r = vk.BindBufferMemory(dev, b.Buffer, b.Memory, 0); r != VK_SUCCESS) {
    DestroyBuffer(vk, dev, b);
    return base::Fail(VkError("vkBindBufferMemory", r));
  }
  if (map) {
    // Mapping is valid only for host-visible memory, so a caller passing map must include that
    // flag in wanted. Without the host-coherent flag as well, the caller has to flush its writes
    // and invalidate before reads.
    if (VkResult r = vk.MapMemory(dev, b.Memory, 0, size, 0, &b.Mapped); r != VK_SUCCESS) {
      DestroyBuffer(vk, dev, b);
      return base::Fail(VkError("vkMapMemory", r));
    }
  }
  return b;
}

void DestroyBuffer(const Dispatch& vk, VkDevice dev, BufferAllocation& b) {
  // The GPU must have finished with the buffer. It goes before its memory so that it is never left
  // bound to freed memory.
  if (b.Buffer) vk.DestroyBuffer(dev, b.Buffer, nullptr);
  if (b.Memory) vk.FreeMemory(dev, b.Memory, nullptr);
  // Clearing the handles makes a second call on the same record do nothing.
  b = BufferAllocation{};
}

base::Result<ImageAllocation> CreateImage(const Dispatch& vk, VkPhysicalDevice pd, VkDevice dev,
                                          VkFormat format, uint32_t width, uint32_t height,
                                          VkImageUsageFlags usage, uint32_t mipLevels) {
  ImageAllocation img;
  VkImageCreateInfo ii{};
  ii.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = format;
  ii.extent = {width, height, 1};
  ii.mipLevels = mipLevels == 0 ? 1 : mipLevels;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  // Optimal tiling hides the texel layout from the host, so pixels have to arrive through a copy
  // or rendering, after a transition out of the undefined layout.
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = usage;
  ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (VkResult r = vk.CreateImage(dev, &ii, nullptr, &img.Image); r != VK_SUCCESS) {
    return base::Fail(VkError("vkCreateImage", r));
  }
  VkMemoryRequirements req{};
  vk.GetImageMemoryRequirements(dev, img.Image, &req);
  // Unlike CreateBuffer, the caller cannot choose the memory flags; without a suitable
  // device-local type the image is destroyed again and the call fails.
  auto memory = allocateFor(vk, pd, dev, req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (!memory) {
    DestroyImage(vk, dev, img);
    return base::Fail(memory.error());
  }
  img.Memory = *memory;
  if (VkResult r = vk.BindImageMemory(dev, img.Image, img.Memory, 0); r != VK_SUCCESS) {
    DestroyImage(vk, dev, img);
    return base::Fail(VkError("vkBindImageMemory", r));
  }
  return img;
}

void DestroyImage(const Dispatch& vk, VkDevice dev, ImageAllocation& img) {
  // Views of the image must already be destroyed and GPU work using it finished; the record does
  // not track either.
  if (img.Image) vk.DestroyImage(dev, img.Image, nullptr);
  if (img.Memory) vk.FreeMemory(dev, img.Memory, nullptr);
  img = ImageAllocation{};
}

}  // namespace lumetta::renderer
