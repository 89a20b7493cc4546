#pragma once
// The graphics-pipeline pieces the decode pipeline and the overlay backend both build: shader
// modules, single-binding descriptor objects, and one pipeline shape with a few choices left open.
#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "renderer/dispatch.hpp"

namespace lumetta::renderer {

base::Result<VkShaderModule> createShaderModule(const Dispatch& vk, VkDevice dev,
                                                std::span<const uint32_t> code);

// Binding 0: one descriptor of `type` for `stages`.
base::Result<VkDescriptorSetLayout> createSingleBindingSetLayout(const Dispatch& vk, VkDevice dev,
                                                                 VkDescriptorType type,
                                                                 VkShaderStageFlags stages);
// One set layout and one push-constant range.
base::Result<VkPipelineLayout> createPipelineLayout(const Dispatch& vk, VkDevice dev,
                                                    VkDescriptorSetLayout dsl, VkPushConstantRange push);
// Room for one set holding one descriptor of `type`.
base::Result<VkDescriptorPool> createSingleSetPool(const Dispatch& vk, VkDevice dev, VkDescriptorType type);
base::Result<VkDescriptorSet> allocateDescriptorSet(const Dispatch& vk, VkDevice dev, VkDescriptorPool pool,
                                                    VkDescriptorSetLayout dsl);

// What differs between our pipelines. The rest is fixed: vertex and fragment stages entered at
// "main", triangle lists, dynamic viewport 0 and scissor 0, filled and unculled counter-clockwise
// triangles, one sample, no depth test or write, one colour attachment, subpass 0.
struct GraphicsPipelineDesc {
  VkPipelineLayout Layout = VK_NULL_HANDLE;
  VkRenderPass RenderPass = VK_NULL_HANDLE;
  VkShaderModule Vert = VK_NULL_HANDLE;
  VkShaderModule Frag = VK_NULL_HANDLE;
  // Vertex buffers and attributes; null for none.
  const VkPipelineVertexInputStateCreateInfo* VertexInput = nullptr;
  // Blending of the colour attachment; the default writes RGBA unblended.
  VkPipelineColorBlendAttachmentState Blend{.colorWriteMask =
                                                VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                                VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT};
};

base::Result<VkPipeline> createGraphicsPipeline(const Dispatch& vk, VkDevice dev,
                                                const GraphicsPipelineDesc& desc);

}  // namespace lumetta::renderer
