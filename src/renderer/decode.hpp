#pragma once
// The v210 decode objects and the recording of one frame's render pass. The renderer builds its
// decode pipeline from these pieces; they are also what an offscreen target is drawn with.
#include <cstdint>
#include <functional>
#include <span>

#include "base/error.hpp"
#include "renderer/dispatch.hpp"
#include "renderer/frame.hpp"
#include "renderer/pipeline_parts.hpp"
#include "renderer/tiles.hpp"

namespace lumetta::renderer {

// The decode shaders as SPIR-V words, compiled at build time.
std::span<const uint32_t> decodeVertexShader();
std::span<const uint32_t> decodeFragmentShader();

// Binding 0: one storage buffer for the fragment stage.
base::Result<VkDescriptorSetLayout> createDecodeSetLayout(const Dispatch& vk, VkDevice dev);
// The set layout and the fragment push constants (PushConstants).
base::Result<VkPipelineLayout> createDecodePipelineLayout(const Dispatch& vk, VkDevice dev,
                                                          VkDescriptorSetLayout dsl);
// Full-screen triangle, dynamic viewport and scissor, no depth test, no blending.
base::Result<VkPipeline> createDecodePipeline(const Dispatch& vk, VkDevice dev, VkPipelineLayout layout,
                                              VkRenderPass renderPass, VkShaderModule vert,
                                              VkShaderModule frag);
// One set, one storage-buffer descriptor.
base::Result<VkDescriptorPool> createDecodeDescriptorPool(const Dispatch& vk, VkDevice dev);
base::Result<VkDescriptorSet> allocateDecodeSet(const Dispatch& vk, VkDevice dev, VkDescriptorPool pool,
                                                VkDescriptorSetLayout dsl);
// Points binding 0 at the whole frame buffer.
void writeDecodeSet(const Dispatch& vk, VkDevice dev, VkDescriptorSet set, VkBuffer frameBuffer);

// The clear colour of every frame (0.025, 0.03, 0.04, 1).
inline constexpr float kClearColor[4] = {0.025f, 0.03f, 0.04f, 1.0f};

// One picture decoded by the shader: its frame buffer's set, its push constants and the scissor
// (the picture clipped to the window).
struct PictureDraw {
  VkDescriptorSet Set = VK_NULL_HANDLE;
  PushConstants Push{};
  VkRect2D Scissor{};
};

// What one frame's pass draws.
struct FramePass {
  VkRenderPass RenderPass = VK_NULL_HANDLE;
  VkFramebuffer Framebuffer = VK_NULL_HANDLE;
  VkExtent2D Extent{};
  // Cleared inside the pass before the pictures: black or the clear colour.
  std::span<const BackgroundRect> Background;
  // The decode draws; skipped when Pipeline is null.
  VkPipeline Pipeline = VK_NULL_HANDLE;
  VkPipelineLayout Layout = VK_NULL_HANDLE;
  std::span<const PictureDraw> Pictures;
};

// Records into a command buffer that is recording: begin the pass with the clear values, set
// viewport 0 and scissor 0 to the extent, clear the background rectangles, draw each picture
// within its scissor, set scissor 0 back to the extent, call overlay (when set), end the pass.
void recordFramePass(const Dispatch& vk, VkCommandBuffer cmd, const FramePass& pass,
                     const std::function<void(VkCommandBuffer)>& overlay);

}  // namespace lumetta::renderer
