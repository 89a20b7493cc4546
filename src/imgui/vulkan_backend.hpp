#pragma once
// Draws the Dear ImGui overlay into the renderer's frame: one pipeline built against the renderer's
// render pass, the font atlas as the one sampled texture, and two host-visible buffers that grow to
// twice the need and never shrink. Main thread only.
#include <cstdint>
#include <vector>

#include <imgui.h>

#include "base/error.hpp"
#include "renderer/dispatch.hpp"
#include "renderer/memory.hpp"

namespace lumetta::imgui {

class VulkanBackend {
 public:
  VulkanBackend() = default;
  VulkanBackend(VulkanBackend&&) noexcept;
  VulkanBackend& operator=(VulkanBackend&&) noexcept;
  VulkanBackend(const VulkanBackend&) = delete;
  VulkanBackend& operator=(const VulkanBackend&) = delete;
  ~VulkanBackend();  // destroyAll, if not done yet

  // Records the overlay into `cmd`, inside the renderer's render pass with viewport 0 covering the
  // swapchain extent. Leaves its pipeline, descriptor set, buffers and last scissor bound. Draw data
  // that is missing, invalid or empty records nothing. When a buffer cannot be grown the overlay is
  // skipped for that frame (logged once until a frame draws again).
  void RecordDraw(VkCommandBuffer cmd, ImDrawData* drawData);

  // Releases every object; the same as destroyAll. Safe to call more than once.
  void Destroy();

  uint64_t VertexBufferSize() const { return vertBuf.Size; }
  uint64_t IndexBufferSize() const { return idxBuf.Size; }

 private:
  friend base::Result<VulkanBackend> NewVulkanBackend(const renderer::Dispatch&, VkPhysicalDevice, VkDevice,
                                                      VkQueue, VkCommandPool, VkRenderPass);

  base::Error createFontTexture(uint32_t width, uint32_t height, const unsigned char* rgba);
  base::Error createObjects(VkRenderPass renderPass);
  // Makes `buf` hold at least `need` bytes (twice the need when it grows); false when it cannot.
  bool ensureCapacity(renderer::BufferAllocation& buf, uint64_t need, VkBufferUsageFlags usage,
                      const char* what);
  void bindState(VkCommandBuffer cmd, const ImDrawData& dd);
  void destroyAll();

  renderer::Dispatch vk{};
  VkPhysicalDevice pd = VK_NULL_HANDLE;
  VkDevice dev = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkCommandPool cmdPool = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
  VkDescriptorSetLayout descSetLayout = VK_NULL_HANDLE;
  VkDescriptorPool descPool = VK_NULL_HANDLE;
  VkDescriptorSet descSet = VK_NULL_HANDLE;
  VkShaderModule vertMod = VK_NULL_HANDLE;
  VkShaderModule fragMod = VK_NULL_HANDLE;
  renderer::ImageAllocation fontImg{};
  VkImageView fontView = VK_NULL_HANDLE;
  VkSampler fontSampler = VK_NULL_HANDLE;
  renderer::BufferAllocation vertBuf{};  // mapped
  renderer::BufferAllocation idxBuf{};   // mapped
  uint64_t vertSize = 0;                 // capacity of vertBuf in bytes
  uint64_t idxSize = 0;                  // initial capacity of idxBuf; growth looks at idxBuf.Size
  bool growthFailureLogged = false;
};

// Builds the font atlas of the current Dear ImGui context (which must already hold every font the
// overlay uses), uploads it, and creates the pipeline on `renderPass`, subpass 0. The queue is used
// once for the upload; one command buffer is taken from `cmdPool` for it. A font texture failure is
// "imgui font atlas: %w"; any failure releases what was made.
base::Result<VulkanBackend> NewVulkanBackend(const renderer::Dispatch& vk, VkPhysicalDevice pd, VkDevice dev,
                                             VkQueue queue, VkCommandPool cmdPool, VkRenderPass renderPass);

// The atlas pixels as RGBA, 4 bytes per pixel, rows packed: Dear ImGui's RGBA32 data as it is, or
// an alpha-only atlas expanded to white with that alpha.
struct AtlasPixels {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<unsigned char> rgba;
};
base::Result<AtlasPixels> buildFontAtlas(ImFontAtlas& atlas);

}  // namespace lumetta::imgui
