/*
 * Builds a single-subpass render pass with a colour and a depth attachment that leaves the colour
 * image ready to present. The load choice changes only the colour attachment's load op and initial
 * layout, neither of which affects render pass compatibility, so pipelines and framebuffers made
 * for one variant work with the others of the same colour format.
 */
#include "renderer/render_pass.hpp"

#include "renderer/vk_error.hpp"

namespace lumetta::renderer {

base::Result<VkRenderPass> createRenderPass(const Dispatch& vk, VkDevice dev, VkFormat colorFormat,
                                            ColorLoad load) {
  VkAttachmentDescription att[2]{};
  att[0].format = colorFormat;
  att[0].samples = VK_SAMPLE_COUNT_1_BIT;
  // Without Clear or KeepCopied the old pixels are undefined, so the draws must cover every pixel
  // that will be shown.
  att[0].loadOp = load == ColorLoad::Clear        ? VK_ATTACHMENT_LOAD_OP_CLEAR
                  : load == ColorLoad::KeepCopied ? VK_ATTACHMENT_LOAD_OP_LOAD
                                                  : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  att[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  att[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  att[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // Copied pixels survive only if the image really is in TRANSFER_DST when the pass begins;
  // starting from UNDEFINED lets the driver discard them.
  att[0].initialLayout =
      load == ColorLoad::KeepCopied ? VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED;
  att[0].finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  att[1].format = kDepthFormat;
  att[1].samples = VK_SAMPLE_COUNT_1_BIT;
  // Depth is neither loaded nor stored, so its contents never carry over from one pass to the
  // next.
  att[1].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  att[1].storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  att[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  att[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  att[1].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  att[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;

  // The numbers index att, and a framebuffer must list its views in the same order: colour, then
  // depth.
  VkAttachmentReference color{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  VkSubpassDescription sub{};
  sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sub.colorAttachmentCount = 1;
  sub.pColorAttachments = &color;
  sub.pDepthStencilAttachment = &depth;

  VkSubpassDependency dep{};
  dep.srcSubpass = VK_SUBPASS_EXTERNAL;
  dep.dstSubpass = 0;
  dep.srcStageMask =
      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT;
  dep.dstStageMask =
      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT;
  // The same in every pass (dependencies are part of compatibility): the CPU decode's copies into
  // the image come before its pass.
  dep.srcStageMask |= VK_PIPELINE_STAGE_TRANSFER_BIT;
  dep.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  // Colour read is included because LOAD_OP_LOAD reads the attachment, and it must see the
  // finished copies.
  dep.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                      VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;

  VkRenderPassCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  ci.attachmentCount = 2;
  ci.pAttachments = att;
  ci.subpassCount = 1;
  ci.pSubpasses = &sub;
  ci.dependencyCount = 1;
  ci.pDependencies = &dep;
  VkRenderPass rp = VK_NULL_HANDLE;
  // The create info points at locals, which need to live only until this call returns. On success
  // the caller owns the pass.
  if (VkResult r = vk.CreateRenderPass(dev, &ci, nullptr, &rp); r != VK_SUCCESS) {
    return base::Fail(VkError("vkCreateRenderPass", r));
  }
  return rp;
}

}  // namespace lumetta::renderer
