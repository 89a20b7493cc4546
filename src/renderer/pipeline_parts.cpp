/*
 * Wraps the creation of shader modules, layouts, descriptor pools, sets and graphics pipelines.
 * Each function fills a create-info structure on the stack, makes one Vulkan call and returns
 * either the new handle or an error naming that call. The structures point at locals and
 * parameters, which is enough because Vulkan reads them only during the call. Handles are not
 * recorded here, so destroying them falls to the caller.
 */
#include "renderer/pipeline_parts.hpp"

#include "renderer/vk_error.hpp"

namespace lumetta::renderer {

base::Result<VkShaderModule> createShaderModule(const Dispatch& vk, VkDevice dev,
                                                std::span<const uint32_t> code) {
  VkShaderModuleCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // Vulkan wants bytes here, not words: a span of 100 words gives 400.
  ci.codeSize = code.size_bytes();
  ci.pCode = code.data();
  // The module is needed only until the pipelines using it are created and may be destroyed after
  // that.
  VkShaderModule m = VK_NULL_HANDLE;
  if (VkResult r = vk.CreateShaderModule(dev, &ci, nullptr, &m); r != VK_SUCCESS) {
    return base::Fail(VkError("vkCreateShaderModule", r));
  }
  return m;
}

base::Result<VkDescriptorSetLayout> createSingleBindingSetLayout(const Dispatch& vk, VkDevice dev,
                                                                 VkDescriptorType type,
                                                                 VkShaderStageFlags stages) {
  VkDescriptorSetLayoutBinding b{};
  // The shader must declare its resource at this binding, and writes to the set must use the same
  // number and type.
  b.binding = 0;
  b.descriptorType = type;
  b.descriptorCount = 1;
  b.stageFlags = stages;
  VkDescriptorSetLayoutCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  ci.bindingCount = 1;
  ci.pBindings = &b;
  VkDescriptorSetLayout dsl = VK_NULL_HANDLE;
  if (VkResult r = vk.CreateDescriptorSetLayout(dev, &ci, nullptr, &dsl); r != VK_SUCCESS) {
    return base::Fail(VkError("vkCreateDescriptorSetLayout", r));
  }
  return dsl;
}

base::Result<VkPipelineLayout> createPipelineLayout(const Dispatch& vk, VkDevice dev,
                                                    VkDescriptorSetLayout dsl, VkPushConstantRange push) {
  VkPipelineLayoutCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  ci.setLayoutCount = 1;
  ci.pSetLayouts = &dsl;
  // One range is always passed, so push needs a non-zero size that is a multiple of 4, as Vulkan
  // demands.
  ci.pushConstantRangeCount = 1;
  ci.pPushConstantRanges = &push;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  if (VkResult r = vk.CreatePipelineLayout(dev, &ci, nullptr, &layout); r != VK_SUCCESS) {
    return base::Fail(VkError("vkCreatePipelineLayout", r));
  }
  return layout;
}

base::Result<VkDescriptorPool> createSingleSetPool(const Dispatch& vk, VkDevice dev, VkDescriptorType type) {
  // Room for one descriptor of this type, which is exactly what a set from
  // createSingleBindingSetLayout with the same type uses.
  VkDescriptorPoolSize size{type, 1};
  VkDescriptorPoolCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  // The pool is used up after one allocation. It is created without the flag for freeing single
  // sets, so the set lives until the pool is reset or destroyed.
  ci.maxSets = 1;
  ci.poolSizeCount = 1;
  ci.pPoolSizes = &size;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (VkResult r = vk.CreateDescriptorPool(dev, &ci, nullptr, &pool); r != VK_SUCCESS) {
    return base::Fail(VkError("vkCreateDescriptorPool", r));
  }
  return pool;
}

base::Result<VkDescriptorSet> allocateDescriptorSet(const Dispatch& vk, VkDevice dev, VkDescriptorPool pool,
                                                    VkDescriptorSetLayout dsl) {
  VkDescriptorSetAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  ai.descriptorPool = pool;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &dsl;
  // The new set has undefined contents and must be written before a draw reads it.
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (VkResult r = vk.AllocateDescriptorSets(dev, &ai, &set); r != VK_SUCCESS) {
    return base::Fail(VkError("vkAllocateDescriptorSets", r));
  }
  return set;
}

base::Result<VkPipeline> createGraphicsPipeline(const Dispatch& vk, VkDevice dev,
                                                const GraphicsPipelineDesc& desc) {
  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = desc.Vert;
  // Both shaders must name their entry point "main", or pipeline creation is invalid.
  stages[0].pName = "main";
  stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = desc.Frag;
  stages[1].pName = "main";

  // Zero bindings and attributes, for vertex shaders that make positions without buffers.
  VkPipelineVertexInputStateCreateInfo noVertices{};
  noVertices.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  VkPipelineInputAssemblyStateCreateInfo assembly{};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo viewport{};
  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  // Only the counts are given; the rectangles stay null because both states are dynamic.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // With no culling, the winding of a triangle does not decide whether it is drawn, so frontFace
  // has no visible effect here.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  // Must agree with the sample count of the render pass attachments.
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  // The render pass has a depth attachment, but nothing we draw is depth tested.
  VkPipelineDepthStencilStateCreateInfo depth{};
  // Vulkan requires this structure when the subpass has a depth attachment, even with testing and
  // writing off.
  depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  depth.depthTestEnable = VK_FALSE;
  depth.depthWriteEnable = VK_FALSE;
  VkPipelineColorBlendStateCreateInfo blend{};
  blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  // Has to equal the number of colour attachments in the subpass. The blend state also holds the
  // colour write mask, and a mask of zero would draw nothing.
  blend.attachmentCount = 1;
  blend.pAttachments = &desc.Blend;
  // Each command buffer must set both before drawing, as recordFramePass does. In return, a change
  // of target size does not need a new pipeline.
  const VkDynamicState dynStates[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dyn{};
  dyn.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dyn.dynamicStateCount = 2;
  dyn.pDynamicStates = dynStates;

  VkGraphicsPipelineCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  ci.stageCount = 2;
  ci.pStages = stages;
  // A caller's vertex input is used by pointer, so it must stay alive until this function returns.
  ci.pVertexInputState = desc.VertexInput != nullptr ? desc.VertexInput : &noVertices;
  ci.pInputAssemblyState = &assembly;
  ci.pViewportState = &viewport;
  ci.pRasterizationState = &raster;
  ci.pMultisampleState = &multisample;
  ci.pDepthStencilState = &depth;
  ci.pColorBlendState = &blend;
  ci.pDynamicState = &dyn;
  ci.layout = desc.Layout;
  // The pipeline can be used only in subpass 0 of this render pass or one compatible with it.
  ci.renderPass = desc.RenderPass;
  ci.subpass = 0;
  ci.basePipelineHandle = VK_NULL_HANDLE;
  ci.basePipelineIndex = -1;
  VkPipeline p = VK_NULL_HANDLE;
  // No pipeline cache is passed, so this call has no cached results supplied by the application to
  // reuse.
  if (VkResult r = vk.CreateGraphicsPipelines(dev, VK_NULL_HANDLE, 1, &ci, nullptr, &p); r != VK_SUCCESS) {
    return base::Fail(VkError("vkCreateGraphicsPipelines", r));
  }
  return p;
}

}  // namespace lumetta::renderer
