/*
 * Supplies the shaders and Vulkan objects that decode a storage buffer of video into pixels, and
 * records the commands that draw one frame with them. The set layout goes into the pipeline layout
 * and that into the pipeline; a set allocated with the same layout has to be pointed at a buffer
 * before a draw reads it. The storage-buffer type and the fragment stage recur across these
 * functions and must agree. Nothing is kept between calls, so handles and their lifetimes stay
 * with the caller.
 */
#include "renderer/decode.hpp"

#include "renderer_shaders.hpp"

namespace lumetta::renderer {

std::span<const uint32_t> decodeVertexShader() {
  return shaders::decode_vert_spv;
}
std::span<const uint32_t> decodeFragmentShader() {
  return shaders::decode_frag_spv;
}

base::Result<VkDescriptorSetLayout> createDecodeSetLayout(const Dispatch& vk, VkDevice dev) {
  return createSingleBindingSetLayout(vk, dev, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                      VK_SHADER_STAGE_FRAGMENT_BIT);
}

base::Result<VkPipelineLayout> createDecodePipelineLayout(const Dispatch& vk, VkDevice dev,
                                                          VkDescriptorSetLayout dsl) {
  // Stage, offset and size (28 bytes from 0) match the CmdPushConstants call in recordFramePass;
  // change both together.
  return createPipelineLayout(vk, dev, dsl, {VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(PushConstants)});
}

base::Result<VkPipeline> createDecodePipeline(const Dispatch& vk, VkDevice dev, VkPipelineLayout layout,
                                              VkRenderPass renderPass, VkShaderModule vert,
                                              VkShaderModule frag) {
  // VertexInput and Blend keep their defaults: no vertex buffer is read, and a fragment replaces
  // the colour below it.
  GraphicsPipelineDesc desc;
  desc.Layout = layout;
  desc.RenderPass = renderPass;
  desc.Vert = vert;
  desc.Frag = frag;
  return createGraphicsPipeline(vk, dev, desc);
}

base::Result<VkDescriptorPool> createDecodeDescriptorPool(const Dispatch& vk, VkDevice dev) {
  return createSingleSetPool(vk, dev, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
}

base::Result<VkDescriptorSet> allocateDecodeSet(const Dispatch& vk, VkDevice dev, VkDescriptorPool pool,
                                                VkDescriptorSetLayout dsl) {
  return allocateDescriptorSet(vk, dev, pool, dsl);
}

void writeDecodeSet(const Dispatch& vk, VkDevice dev, VkDescriptorSet set, VkBuffer frameBuffer) {
  VkDescriptorBufferInfo bi{frameBuffer, 0, VK_WHOLE_SIZE};
  VkWriteDescriptorSet w{};
  w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  w.dstSet = set;
  w.dstBinding = 0;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  w.pBufferInfo = &bi;
  // The set must not be in use by a pending command buffer. The structs are consumed before the
  // call returns, so locals suffice.
  vk.UpdateDescriptorSets(dev, 1, &w, 0, nullptr);
}

void recordFramePass(const Dispatch& vk, VkCommandBuffer cmd, const FramePass& pass,
                     const std::function<void(VkCommandBuffer)>& overlay) {
  VkClearValue clears[2]{};
  // Clear values are indexed by attachment number, colour 0 and depth 1; one takes effect only
  // where the attachment's load op is CLEAR.
  for (int i = 0; i < 4; ++i) clears[0].color.float32[i] = kClearColor[i];
  clears[1].depthStencil = {1.0f, 0};
  VkRenderPassBeginInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  bi.renderPass = pass.RenderPass;
  bi.framebuffer = pass.Framebuffer;
  bi.renderArea = {{0, 0}, pass.Extent};
  bi.clearValueCount = 2;
  bi.pClearValues = clears;
  vk.CmdBeginRenderPass(cmd, &bi, VK_SUBPASS_CONTENTS_INLINE);

  VkViewport vp{0.0f, 0.0f, static_cast<float>(pass.Extent.width), static_cast<float>(pass.Extent.height),
                0.0f, 1.0f};
  vk.CmdSetViewport(cmd, 0, 1, &vp);
  VkRect2D scissor{{0, 0}, pass.Extent};
  vk.CmdSetScissor(cmd, 0, 1, &scissor);

  for (const BackgroundRect& b : pass.Background) {
    VkClearAttachment att{VK_IMAGE_ASPECT_COLOR_BIT, 0, {}};
    for (int i = 0; i < 3; ++i) att.clearValue.color.float32[i] = b.Black ? 0.0f : kClearColor[i];
    att.clearValue.color.float32[3] = 1.0f;
    // Attachment clears ignore the scissor, so each rectangle must itself lie within the render
    // area and not be empty.
    const VkClearRect rect{{{b.Rect.X, b.Rect.Y}, {b.Rect.W, b.Rect.H}}, 0, 1};
    vk.CmdClearAttachments(cmd, 1, &att, 1, &rect);
  }
  if (pass.Pipeline && !pass.Pictures.empty()) {
    vk.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pass.Pipeline);
    for (const PictureDraw& p : pass.Pictures) {
      vk.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pass.Layout, 0, 1, &p.Set, 0, nullptr);
      vk.CmdPushConstants(cmd, pass.Layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(PushConstants), &p.Push);
      // The triangle covers the whole viewport and the scissor cuts it down: 640x360 at (100, 50)
      // keeps x 100 to 739 and y 50 to 409.
      vk.CmdSetScissor(cmd, 0, 1, &p.Scissor);
      vk.CmdDraw(cmd, 3, 1, 0, 0);
    }
    // Dynamic state outlasts the draw; otherwise the overlay would start with the last picture's
    // scissor.
    vk.CmdSetScissor(cmd, 0, 1, &scissor);
  }
  if (overlay) overlay(cmd);
  vk.CmdEndRenderPass(cmd);
}

}  // namespace lumetta::renderer
