/*
 * Opens a Vulkan device without a window, draws into a colour and depth image pair through the
 * renderer's render pass, and copies the colour image to host memory so that single pixels can be
 * checked. A HeadlessGpu must be open before a target's Init, because the target borrows its
 * device, queue, command pool and render pass. Init makes one framebuffer, command buffer,
 * readback buffer and fence. Each Render reuses them and waits for the GPU before it returns, and
 * At then reads the pixels of the last Render that succeeded. Destroy the target before closing
 * the device it draws with.
 */
#include "headless_gpu.hpp"

#include <cstring>

#include "renderer/render_pass.hpp"
#include "renderer/vk_error.hpp"

namespace lumetta::imgui::testing {

using renderer::VkError;

base::Error HeadlessGpu::Open(bool validate) {
  renderer::testing::PinLavapipe();
  // The render pass's colour attachment ends in the present layout of VK_KHR_swapchain, which
  // needs VK_KHR_surface on the instance.
  auto g = renderer::testing::GpuContext::Create({"VK_KHR_surface"}, validate);
  if (!g) return g.error();
  ctx = std::move(*g);
  if (auto err = ctx->CreateDevice()) return err;
  // Plain copies for short access. Close makes no destroy call for the device or the queue; it
  // drops ctx instead.
  vk = ctx->vk;
  pd = ctx->pd;
  dev = ctx->dev;
  queue = ctx->queue;

  VkCommandPoolCreateInfo pci{};
  pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Render resets its single command buffer by itself. Without this flag a buffer could be reset
  // only together with the whole pool.
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = ctx->family;
  // An early return leaves what was already made in the members, where Close finds it.
  if (auto err = VkError("vkCreateCommandPool", vk.CreateCommandPool(dev, &pci, nullptr, &pool))) return err;
  auto rp = renderer::createRenderPass(vk, dev, kTargetFormat);
  if (!rp) return rp.error();
  renderPass = *rp;
  return {};
}

// Works after a failed Open and when called again, as the destructor does after an explicit Close:
// null handles are skipped, and dev is null after the first run.
void HeadlessGpu::Close() {
  if (dev) {
    // Vulkan forbids destroying objects that submitted work still uses.
    vk.DeviceWaitIdle(dev);
    if (renderPass) vk.DestroyRenderPass(dev, renderPass, nullptr);
    if (pool) vk.DestroyCommandPool(dev, pool, nullptr);
  }
  renderPass = VK_NULL_HANDLE;
  pool = VK_NULL_HANDLE;
  dev = VK_NULL_HANDLE;
  // Last, because the destroy calls above go through the device that ctx holds.
  ctx.reset();
}

OffscreenTarget::OffscreenTarget(HeadlessGpu& gpu, uint32_t width, uint32_t height)
    : gpu_(gpu), width_(width), height_(height) {}

OffscreenTarget::~OffscreenTarget() {
  const auto& vk = gpu_.vk;
  // With no device there is nothing to call through, and Init cannot have made anything without
  // one.
  if (!gpu_.dev) return;
  vk.DeviceWaitIdle(gpu_.dev);
  if (fence_) vk.DestroyFence(gpu_.dev, fence_, nullptr);
  // Users go before what they use: the framebuffer, then the views, then the images. The command
  // buffer has no call here because destroying the pool frees it.
  if (fb_) vk.DestroyFramebuffer(gpu_.dev, fb_, nullptr);
  if (colorView_) vk.DestroyImageView(gpu_.dev, colorView_, nullptr);
  if (depthView_) vk.DestroyImageView(gpu_.dev, depthView_, nullptr);
  renderer::DestroyImage(vk, gpu_.dev, color_);
  renderer::DestroyImage(vk, gpu_.dev, depth_);
  renderer::DestroyBuffer(vk, gpu_.dev, readback_);
}

// Needs an open HeadlessGpu and runs once, before the first Render. If a step fails, the objects
// made so far stay in the members for the destructor to release.
base::Error OffscreenTarget::Init() {
  const auto& vk = gpu_.vk;
  VkDevice dev = gpu_.dev;
  // The transfer source usage is what allows the copy in Render. The depth image is never read
  // back, so it is an attachment and nothing more.
  auto color =
      renderer::CreateImage(vk, gpu_.pd, dev, kTargetFormat, width_, height_,
                            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, 1);
  if (!color) return color.error();
  color_ = *color;
  auto depth = renderer::CreateImage(vk, gpu_.pd, dev, renderer::kDepthFormat, width_, height_,
                                     VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 1);
  if (!depth) return depth.error();
  depth_ = *depth;
  VkImageViewCreateInfo vi{};
  vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.image = color_.Image;
  vi.format = kTargetFormat;
  vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (auto err = VkError("vkCreateImageView", vk.CreateImageView(dev, &vi, nullptr, &colorView_))) return err;
  // The same struct is used again for the depth view, so image, format and aspect must all change
  // together.
  vi.image = depth_.Image;
  vi.format = renderer::kDepthFormat;
  vi.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
  if (auto err = VkError("vkCreateImageView", vk.CreateImageView(dev, &vi, nullptr, &depthView_))) return err;
  // Attachment 0 is colour and 1 is depth; the clear values in Render follow the same order.
  VkImageView attachments[2] = {colorView_, depthView_};
  VkFramebufferCreateInfo fi{};
  fi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  fi.renderPass = gpu_.renderPass;
  fi.attachmentCount = 2;
  fi.pAttachments = attachments;
  fi.width = width_;
  fi.height = height_;
  fi.layers = 1;
  if (auto err = VkError("vkCreateFramebuffer", vk.CreateFramebuffer(dev, &fi, nullptr, &fb_))) return err;
  // Four bytes per pixel: 640 by 360 needs 921,600. Widening width_ first keeps the product in 64
  // bits. Host-coherent memory spares Render a call to invalidate the mapped range.
  auto rb = renderer::CreateBuffer(
      vk, gpu_.pd, dev, uint64_t{width_} * height_ * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, true);
  if (!rb) return rb.error();
  readback_ = *rb;
  VkCommandBufferAllocateInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  ai.commandPool = gpu_.pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  if (auto err = VkError("vkAllocateCommandBuffers", vk.AllocateCommandBuffers(dev, &ai, &cmd_))) return err;
  VkFenceCreateInfo fci{};
  fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  return VkError("vkCreateFence", vk.CreateFence(dev, &fci, nullptr, &fence_));
}

// Blocks until the GPU has finished. On an error pixels_ keeps the result of the previous
// successful call, since it is replaced at the very end.
base::Error OffscreenTarget::Render(const float clear[4],
                                    const std::function<void(VkCommandBuffer)>& record) {
  const auto& vk = gpu_.vk;
  if (auto err = VkError("vkResetCommandBuffer", vk.ResetCommandBuffer(cmd_, 0))) return err;
  VkCommandBufferBeginInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (auto err = VkError("vkBeginCommandBuffer", vk.BeginCommandBuffer(cmd_, &bi))) return err;
  VkClearValue clears[2]{};
  // The parameter is really a pointer, so sizeof(clear) would give the pointer's size and not
  // sixteen bytes.
  std::memcpy(clears[0].color.float32, clear, 4 * sizeof(float));
  clears[1].depthStencil = {1.0f, 0};
  VkRenderPassBeginInfo rpb{};
  rpb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rpb.renderPass = gpu_.renderPass;
  rpb.framebuffer = fb_;
  rpb.renderArea = {{0, 0}, {width_, height_}};
  rpb.clearValueCount = 2;
  rpb.pClearValues = clears;
  vk.CmdBeginRenderPass(cmd_, &rpb, VK_SUBPASS_CONTENTS_INLINE);
  VkViewport vp{0, 0, float(width_), float(height_), 0.0f, 1.0f};
  vk.CmdSetViewport(cmd_, 0, 1, &vp);
  VkRect2D sc{{0, 0}, {width_, height_}};
  vk.CmdSetScissor(cmd_, 0, 1, &sc);
  record(cmd_);
  vk.CmdEndRenderPass(cmd_);

  // The render pass leaves the colour image in the present layout, and the copy needs it as a
  // transfer source. The barrier also makes the copy wait for the colour writes.
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  b.oldLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = color_.Image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vk.CmdPipelineBarrier(cmd_, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                        0, 0, nullptr, 0, nullptr, 1, &b);
  // Row length and image height stay zero, which means tightly packed rows. At depends on that
  // when it computes offsets.
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {width_, height_, 1};
  vk.CmdCopyImageToBuffer(cmd_, color_.Image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback_.Buffer, 1,
                          &region);
  if (auto err = VkError("vkEndCommandBuffer", vk.EndCommandBuffer(cmd_))) return err;

  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cmd_;
  // The fence is still signalled from the previous call. Without the reset the wait below would
  // return at once and stale pixels would be read.
  if (auto err = VkError("vkResetFences", vk.ResetFences(gpu_.dev, 1, &fence_))) return err;
  if (auto err = VkError("vkQueueSubmit", vk.QueueSubmit(gpu_.queue, 1, &si, fence_))) return err;
  if (auto err = VkError("vkWaitForFences", vk.WaitForFences(gpu_.dev, 1, &fence_, VK_TRUE, UINT64_MAX)))
    return err;
  const auto* p = static_cast<const uint8_t*>(readback_.Mapped);
  pixels_.assign(p, p + readback_.Size);
  return {};
}

// Swaps the stored BGRA bytes into RGBA. With a width of 640, pixel (40, 40) starts at byte (40 *
// 640 + 40) * 4 = 102,560. There is no range check: x and y must lie inside the target, and a
// Render must have succeeded.
Pixel OffscreenTarget::At(uint32_t x, uint32_t y) const {
  const uint8_t* p = pixels_.data() + (std::size_t{y} * width_ + x) * 4;
  return Pixel{p[2], p[1], p[0], p[3]};
}

}  // namespace lumetta::imgui::testing
