#pragma once
// A Vulkan device without a window (lavapipe in CI) and an offscreen target built against the
// renderer's render pass, so the overlay can be drawn and its pixels read back.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "renderer/dispatch.hpp"
#include "renderer/memory.hpp"
#include "support/gpu_context.hpp"

namespace lumetta::imgui::testing {

// The renderer tests' device (with the Khronos validation layer when installed), a command pool
// like the renderer's and the renderer's render pass.
struct HeadlessGpu {
  std::unique_ptr<renderer::testing::GpuContext> ctx;
  renderer::Dispatch vk;
  VkPhysicalDevice pd = VK_NULL_HANDLE;
  VkDevice dev = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkRenderPass renderPass = VK_NULL_HANDLE;

  // Empty error on success; a text saying why no device is usable otherwise. Without `validate` the
  // layer stays off even when installed (it allocates on the program's heap as it checks).
  base::Error Open(bool validate = true);
  void Close();
  ~HeadlessGpu() { Close(); }
  // Validation errors so far; empty without the layer.
  std::vector<std::string> ValidationErrors() const {
    return ctx ? ctx->ValidationErrors() : std::vector<std::string>{};
  }
};

inline constexpr VkFormat kTargetFormat = VK_FORMAT_B8G8R8A8_UNORM;

struct Pixel {
  uint8_t r = 0, g = 0, b = 0, a = 0;
};

// One colour + depth framebuffer of the given size on the renderer's render pass.
class OffscreenTarget {
 public:
  OffscreenTarget(HeadlessGpu& gpu, uint32_t width, uint32_t height);
  ~OffscreenTarget();
  base::Error Init();

  // Clears to `clear`, sets viewport 0 and scissor 0 to the full target as the renderer does,
  // calls `record` inside the render pass, then reads the pixels back.
  base::Error Render(const float clear[4], const std::function<void(VkCommandBuffer)>& record);

  Pixel At(uint32_t x, uint32_t y) const;
  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }

 private:
  HeadlessGpu& gpu_;
  uint32_t width_, height_;
  renderer::ImageAllocation color_{}, depth_{};
  VkImageView colorView_ = VK_NULL_HANDLE, depthView_ = VK_NULL_HANDLE;
  VkFramebuffer fb_ = VK_NULL_HANDLE;
  renderer::BufferAllocation readback_{};
  VkCommandBuffer cmd_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
  std::vector<uint8_t> pixels_;  // BGRA rows
};

}  // namespace lumetta::imgui::testing
