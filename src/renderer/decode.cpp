#include "renderer/decode.hpp"

#include "renderer/vk_error.hpp"
#include "renderer_shaders.hpp"

namespace lumetta::renderer {

std::span<const uint32_t> decodeVertexShader() {
  return shaders::decode_vert_spv;
}
std::span<const uint32_t> decodeFragmentShader() {
  return shaders::decode_frag_spv;
}

base::Result<VkShaderModule> createShaderModule(const Dispatch& vk, VkDevice dev,
                                                std::span<const uint32_t> code) {
  VkShaderModuleCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  ci.codeSize = code.size_bytes();
  ci.pCode = code.data();
  VkShaderModule m = VK_NULL_HANDLE;
  if (VkResult r = vk.CreateShaderModule(dev, &ci, nullptr, &m); r != VK_SUCCESS) {
    return base::Fail(VkError("vkCreateShaderModule", r));
  }
  return m;
}

base::Result<VkDescriptorSetLayout> createDecodeSetLayout(const Dispatch& vk, VkDevice dev) {
  VkDescriptorSetLayoutBinding b{};
  b.binding = 0;
  b.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  b.descriptorCount = 1;
  b.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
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

base::Result<VkPipelineLayout> createDecodePipelineLayout(const Dispatch& vk, VkDevice dev,
                                                          VkDescriptorSetLayout dsl) {
  VkPushConstantRange range{VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(PushConstants)};
  VkPipelineLayoutCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  ci.setLayoutCount = 1;
  ci.pSetLayouts = &dsl;
  ci.pushConstantRangeCount = 1;
  ci.pPushConstantRanges = &range;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  if (VkResult r = vk.CreatePipelineLayout(dev, &ci, nullptr, &layout); r != VK_SUCCESS) {
    return base::Fail(VkError("vkCreatePipelineLayout", r));
  }
  return layout;
}

base::Result<VkPipeline> createDecodePipeline(const Dispatch& vk, VkDevice dev, VkPipelineLayout layout,
                                              VkRenderPass renderPass, VkShaderModule vert,
                                              VkShaderModule frag) {
  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vert;
  stages[0].pName = "main";
  stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = frag;
  stages[1].pName = "main";

  VkPipelineVertexInputStateCreateInfo vertexInput{};
  vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  VkPipelineInputAssemblyStateCreateInfo assembly{};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo viewport{};
  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineDepthStencilStateCreateInfo depth{};
  depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  depth.depthCompareOp = VK_COMPARE_OP_LESS;
  depth.minDepthBounds = 0.0f;
  depth.maxDepthBounds = 1.0f;
  VkPipelineColorBlendAttachmentState blendAtt{};
  blendAtt.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                            VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo blend{};
  blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  blend.attachmentCount = 1;
  blend.pAttachments = &blendAtt;
  const VkDynamicState dynStates[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dyn{};
  dyn.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dyn.dynamicStateCount = 2;
  dyn.pDynamicStates = dynStates;

  VkGraphicsPipelineCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  ci.stageCount = 2;
  ci.pStages = stages;
  ci.pVertexInputState = &vertexInput;
  ci.pInputAssemblyState = &assembly;
  ci.pViewportState = &viewport;
  ci.pRasterizationState = &raster;
  ci.pMultisampleState = &multisample;
  ci.pDepthStencilState = &depth;
  ci.pColorBlendState = &blend;
  ci.pDynamicState = &dyn;
  ci.layout = layout;
  ci.renderPass = renderPass;
  ci.subpass = 0;
  ci.basePipelineIndex = -1;
  VkPipeline p = VK_NULL_HANDLE;
  if (VkResult r = vk.CreateGraphicsPipelines(dev, VK_NULL_HANDLE, 1, &ci, nullptr, &p); r != VK_SUCCESS) {
    return base::Fail(VkError("vkCreateGraphicsPipelines", r));
  }
  return p;
}

base::Result<VkDescriptorPool> createDecodeDescriptorPool(const Dispatch& vk, VkDevice dev) {
  VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1};
  VkDescriptorPoolCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  ci.maxSets = 1;
  ci.poolSizeCount = 1;
  ci.pPoolSizes = &size;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (VkResult r = vk.CreateDescriptorPool(dev, &ci, nullptr, &pool); r != VK_SUCCESS) {
    return base::Fail(VkError("vkCreateDescriptorPool", r));
  }
  return pool;
}

base::Result<VkDescriptorSet> allocateDecodeSet(const Dispatch& vk, VkDevice dev, VkDescriptorPool pool,
                                                VkDescriptorSetLayout dsl) {
  VkDescriptorSetAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  ai.descriptorPool = pool;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &dsl;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (VkResult r = vk.AllocateDescriptorSets(dev, &ai, &set); r != VK_SUCCESS) {
    return base::Fail(VkError("vkAllocateDescriptorSets", r));
  }
  return set;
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
  vk.UpdateDescriptorSets(dev, 1, &w, 0, nullptr);
}

void recordFramePass(const Dispatch& vk, VkCommandBuffer cmd, const FramePass& pass,
                     const std::function<void(VkCommandBuffer)>& overlay) {
  VkClearValue clears[2]{};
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

  if (pass.Pipeline) {
    vk.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pass.Pipeline);
    vk.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pass.Layout, 0, 1, &pass.Set, 0, nullptr);
    vk.CmdPushConstants(cmd, pass.Layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(PushConstants), &pass.Push);
    vk.CmdDraw(cmd, 3, 1, 0, 0);
  }
  if (overlay) overlay(cmd);
  vk.CmdEndRenderPass(cmd);
}

}  // namespace lumetta::renderer
