#pragma once
// Draws frames the way DrawFrame does (the renderer's render pass, decode pipeline and frame-pass
// recording) into an offscreen colour image instead of a swapchain image, and reads it back.
#include <functional>
#include <memory>
#include <vector>

#include "renderer/memory.hpp"
#include "renderer/tiles.hpp"
#include "support/gpu_context.hpp"
#include "support/v210.hpp"

namespace lumetta::renderer::testing {

class OffscreenTarget {
 public:
  static base::Result<std::unique_ptr<OffscreenTarget>> Create(GpuContext& gpu, VkFormat format,
                                                               uint32_t width, uint32_t height);
  ~OffscreenTarget();

  // Renders one frame (null: the video draw is skipped), then the overlay callback inside the same
  // render pass, and returns the image's bytes, 4 per pixel in the format's own layout, row-major.
  base::Result<std::vector<uint8_t>> Render(const V210Frame* frame,
                                            const std::function<void(VkCommandBuffer)>& overlay = nullptr);
  // Renders one frame into picture (black around it), staged as the renderer stages a tile for a
  // picture of that size: only the lines it samples when it is shorter than the frame.
  base::Result<std::vector<uint8_t>> RenderPicture(const V210Frame& frame, PixelRect picture);
  VkRenderPass RenderPass() const { return renderPass_; }

  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }

 private:
  explicit OffscreenTarget(GpuContext& gpu) : g_(gpu) {}
  base::Error stage(const V210Frame& frame, uint32_t rows);
  base::Result<std::vector<uint8_t>> render(const V210Frame* frame, PixelRect picture,
                                            const std::function<void(VkCommandBuffer)>& overlay);

  GpuContext& g_;
  VkFormat format_ = VK_FORMAT_UNDEFINED;
  uint32_t width_ = 0, height_ = 0;
  VkRenderPass renderPass_ = VK_NULL_HANDLE;
  VkRenderPass videoRenderPass_ = VK_NULL_HANDLE;  // as the renderer's: no clear under the decode draw
  VkShaderModule vert_ = VK_NULL_HANDLE, frag_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout dsl_ = VK_NULL_HANDLE;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  VkDescriptorPool pool_ = VK_NULL_HANDLE;
  VkDescriptorSet set_ = VK_NULL_HANDLE;
  BufferAllocation frameBuf_, readback_;
  ImageAllocation color_, depth_;
  VkImageView colorView_ = VK_NULL_HANDLE, depthView_ = VK_NULL_HANDLE;
  VkFramebuffer fb_ = VK_NULL_HANDLE;
  VkCommandPool cmdPool_ = VK_NULL_HANDLE;
  VkCommandBuffer cmd_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
};

// True when the device can render to this format with optimal tiling.
bool CanRenderTo(GpuContext& gpu, VkFormat format);

}  // namespace lumetta::renderer::testing
