#pragma once
// Draws the Dear ImGui overlay into the renderer's frame: one pipeline built against the renderer's
// render pass, the font atlas as the one sampled texture, and per command buffer (the renderer has
// one per frame in flight) a vertex and an index buffer, host-visible, that grow to twice the need
// and never shrink. Main thread only.
#include <array>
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
  // The vertices and indices go into the buffers kept for `cmd`, so a frame still in flight in the
  // other command buffer keeps its own. The caller records into a command buffer only after its
  // previous submission completed; a third command buffer takes over the buffers of the one least
  // recently recorded into, which must have completed by then too.
  void RecordDraw(VkCommandBuffer cmd, ImDrawData* drawData);

  // Releases every object; the same as destroyAll. Safe to call more than once.
  void Destroy();

  // The buffers of the command buffer last recorded into (the first pair before any).
  uint64_t VertexBufferSize() const { return draws[current].Vert.Size; }
  uint64_t IndexBufferSize() const { return draws[current].Idx.Size; }

  static constexpr size_t kCommandBuffersKept = 2;

 private:
  friend base::Result<VulkanBackend> NewVulkanBackend(const renderer::Dispatch&, VkPhysicalDevice, VkDevice,
                                                      VkQueue, VkCommandPool, VkRenderPass);

  base::Error createFontTexture(uint32_t width, uint32_t height, const unsigned char* rgba);
  base::Error createObjects(VkRenderPass renderPass);
  // Makes `buf` hold at least `need` bytes (twice the need when it grows); false when it cannot.
  bool ensureCapacity(renderer::BufferAllocation& buf, uint64_t need, VkBufferUsageFlags usage,
                      const char* what);
  void bindState(VkCommandBuffer cmd, const ImDrawData& dd, const renderer::BufferAllocation& vert,
                 const renderer::BufferAllocation& idx);
  size_t drawBuffersFor(VkCommandBuffer cmd);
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
  // The buffers one command buffer's overlay draws from.
  struct DrawBuffers {
    VkCommandBuffer Cmd = VK_NULL_HANDLE;  // the command buffer they belong to; null: unclaimed
    uint64_t LastUse = 0;                  // the recording number that used them last
    renderer::BufferAllocation Vert{};     // mapped
    renderer::BufferAllocation Idx{};      // mapped
    uint64_t VertSize = 0;                 // capacity of Vert in bytes; 0 after a failed growth
  };
  std::array<DrawBuffers, kCommandBuffersKept> draws{};
  size_t current = 0;       // the entry last recorded with
  uint64_t recordings = 0;  // RecordDraw calls that reached the buffers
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
