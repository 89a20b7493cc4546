/*
 * Draws a video frame, an overlay or both through the renderer's own frame pass into a private
 * colour image and returns the pixels as bytes. Create builds all the fixed Vulkan objects once.
 * Each render then stages the frame's lines in a host-visible storage buffer, records the pass and
 * a copy to the readback buffer, submits, and blocks on the fence. One command buffer, fence,
 * descriptor set and staging buffer serve every render, so renders on a target must not overlap.
 * The GpuContext is held by reference and has to outlive the target.
 */
#include "support/offscreen.hpp"

#include <cstring>

#include "renderer/decode.hpp"
#include "renderer/render_pass.hpp"
#include "renderer/sampled_lines.hpp"
#include "renderer/vk_error.hpp"

namespace lumetta::renderer::testing {

namespace {
// Covers one mip level and one layer. The aspect has to suit the format: colour for the drawn
// image, depth for the depth image.
base::Result<VkImageView> view(const Dispatch& vk, VkDevice dev, VkImage img, VkFormat f,
                               VkImageAspectFlags a) {
  VkImageViewCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  ci.image = img;
  ci.viewType = VK_IMAGE_VIEW_TYPE_2D;
  ci.format = f;
  ci.subresourceRange = {a, 0, 1, 0, 1};
  VkImageView v = VK_NULL_HANDLE;
  if (VkResult r = vk.CreateImageView(dev, &ci, nullptr, &v); r != VK_SUCCESS) {
    return base::Fail(VkError("vkCreateImageView", r));
  }
  return v;
}
}  // namespace

// Both features are needed: the pass draws into the image, and the readback then copies out of it.
// Only optimal tiling is looked at.
bool CanRenderTo(GpuContext& gpu, VkFormat format) {
  VkFormatProperties p{};
  gpu.vk.GetPhysicalDeviceFormatProperties(gpu.pd, format, &p);
  return (p.optimalTilingFeatures & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) &&
         (p.optimalTilingFeatures & VK_FORMAT_FEATURE_TRANSFER_SRC_BIT);
}

// Evaluates expr once and returns its error from the enclosing function, or copies the value into
// dst. The do/while makes it a single statement, so it also works under an unbraced if.
#define TRY_ASSIGN(dst, expr)                   \
  do {                                          \
    auto tmp_ = (expr);                         \
    if (!tmp_) return base::Fail(tmp_.error()); \
    dst = *tmp_;                                \
  } while (0)

// The target owns itself from the first line, so an early return runs the destructor on a
// half-built object. That works because handles start null and are filled in one by one. The order
// follows the dependencies: layouts before the pipeline, images before views, views before the
// framebuffer.
base::Result<std::unique_ptr<OffscreenTarget>> OffscreenTarget::Create(GpuContext& g, VkFormat format,
                                                                       uint32_t width, uint32_t height) {
  std::unique_ptr<OffscreenTarget> t(new OffscreenTarget(g));
  const Dispatch& vk = g.vk;
  t->format_ = format;
  t->width_ = width;
  t->height_ = height;
  TRY_ASSIGN(t->renderPass_, createRenderPass(vk, g.dev, format));
  // The pipeline and framebuffer are created against renderPass_ but are also used inside this
  // pass. Vulkan allows that only while the two passes stay compatible, so their attachment
  // formats and sample counts must not drift apart.
  TRY_ASSIGN(t->videoRenderPass_, createRenderPass(vk, g.dev, format, ColorLoad::Overwrite));
  TRY_ASSIGN(t->vert_, createShaderModule(vk, g.dev, decodeVertexShader()));
  TRY_ASSIGN(t->frag_, createShaderModule(vk, g.dev, decodeFragmentShader()));
  TRY_ASSIGN(t->dsl_, createDecodeSetLayout(vk, g.dev));
  TRY_ASSIGN(t->layout_, createDecodePipelineLayout(vk, g.dev, t->dsl_));
  TRY_ASSIGN(t->pipeline_, createDecodePipeline(vk, g.dev, t->layout_, t->renderPass_, t->vert_, t->frag_));
  TRY_ASSIGN(t->pool_, createDecodeDescriptorPool(vk, g.dev));
  TRY_ASSIGN(t->set_, allocateDecodeSet(vk, g.dev, t->pool_, t->dsl_));
  TRY_ASSIGN(t->color_,
             CreateImage(vk, g.pd, g.dev, format, width, height,
                         VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, 1));
  TRY_ASSIGN(t->colorView_, view(vk, g.dev, t->color_.Image, format, VK_IMAGE_ASPECT_COLOR_BIT));
  TRY_ASSIGN(t->depth_, CreateImage(vk, g.pd, g.dev, kDepthFormat, width, height,
                                    VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 1));
  TRY_ASSIGN(t->depthView_, view(vk, g.dev, t->depth_.Image, kDepthFormat, VK_IMAGE_ASPECT_DEPTH_BIT));
  // The positions are the attachment indices of the render pass: colour is 0 and depth is 1.
  const VkImageView atts[2] = {t->colorView_, t->depthView_};
  VkFramebufferCreateInfo fci{};
  fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  fci.renderPass = t->renderPass_;
  fci.attachmentCount = 2;
  fci.pAttachments = atts;
  fci.width = width;
  fci.height = height;
  fci.layers = 1;
  if (VkResult r = vk.CreateFramebuffer(g.dev, &fci, nullptr, &t->fb_); r != VK_SUCCESS) {
    return base::Fail(VkError("vkCreateFramebuffer", r));
  }
  // Four bytes per pixel, widened to 64 bits before multiplying: 1920 x 1080 needs 8294400 bytes.
  // Coherent memory spares an invalidate call before the CPU reads it.
  TRY_ASSIGN(t->readback_,
             CreateBuffer(vk, g.pd, g.dev, uint64_t{width} * height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                          VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, true));
  VkCommandPoolCreateInfo pci{};
  pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Lets render reset its one command buffer by itself; without this flag vkResetCommandBuffer is
  // not allowed.
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = g.family;
  if (VkResult r = vk.CreateCommandPool(g.dev, &pci, nullptr, &t->cmdPool_); r != VK_SUCCESS) {
    return base::Fail(VkError("vkCreateCommandPool", r));
  }
  VkCommandBufferAllocateInfo cai{};
  cai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  cai.commandPool = t->cmdPool_;
  cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cai.commandBufferCount = 1;
  if (VkResult r = vk.AllocateCommandBuffers(g.dev, &cai, &t->cmd_); r != VK_SUCCESS) {
    return base::Fail(VkError("vkAllocateCommandBuffers", r));
  }
  VkFenceCreateInfo fi{};
  fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  if (VkResult r = vk.CreateFence(g.dev, &fi, nullptr, &t->fence_); r != VK_SUCCESS) {
    return base::Fail(VkError("vkCreateFence", r));
  }
  return t;
}

// Also runs after a failed Create, hence the null checks. Users go before what they use: the
// framebuffer before its views, each view before its image. The command buffer and the descriptor
// set are freed with their pools.
OffscreenTarget::~OffscreenTarget() {
  const Dispatch& vk = g_.vk;
  VkDevice d = g_.dev;
  // A render that failed while waiting for its fence may have left work on the queue, and objects
  // still in use must not be destroyed.
  vk.DeviceWaitIdle(d);
  if (fence_) vk.DestroyFence(d, fence_, nullptr);
  if (cmdPool_) vk.DestroyCommandPool(d, cmdPool_, nullptr);
  DestroyBuffer(vk, d, readback_);
  if (fb_) vk.DestroyFramebuffer(d, fb_, nullptr);
  if (depthView_) vk.DestroyImageView(d, depthView_, nullptr);
  DestroyImage(vk, d, depth_);
  if (colorView_) vk.DestroyImageView(d, colorView_, nullptr);
  DestroyImage(vk, d, color_);
  if (pool_) vk.DestroyDescriptorPool(d, pool_, nullptr);
  if (pipeline_) vk.DestroyPipeline(d, pipeline_, nullptr);
  if (layout_) vk.DestroyPipelineLayout(d, layout_, nullptr);
  if (dsl_) vk.DestroyDescriptorSetLayout(d, dsl_, nullptr);
  if (frag_) vk.DestroyShaderModule(d, frag_, nullptr);
  if (vert_) vk.DestroyShaderModule(d, vert_, nullptr);
  DestroyBuffer(vk, d, frameBuf_);
  if (videoRenderPass_) vk.DestroyRenderPass(d, videoRenderPass_, nullptr);
  if (renderPass_) vk.DestroyRenderPass(d, renderPass_, nullptr);
}

// Puts the given number of lines into the storage buffer the shader reads. The buffer is kept
// while its byte size stays the same, even if the frame's shape changes, because width, lines and
// stride reach the shader as push constants.
base::Error OffscreenTarget::stage(const V210Frame& f, uint32_t rows) {
  const Dispatch& vk = g_.vk;
  const uint64_t size = uint64_t{rows} * stagedStrideBytes(f.StrideBytes);
  if (frameBuf_.Size != size) {
    DestroyBuffer(vk, g_.dev, frameBuf_);
    auto b = CreateBuffer(vk, g_.pd, g_.dev, size,
                          VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                          VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, true);
    if (!b) return b.error();
    frameBuf_ = *b;
    // The set still refers to the destroyed buffer until this write. Updating it here is allowed
    // because the previous render waited for the GPU to finish with it.
    writeDecodeSet(vk, g_.dev, set_, frameBuf_.Buffer);
  }
  auto* dst = static_cast<uint8_t*>(frameBuf_.Mapped);
  // With all lines wanted they are copied straight through; with fewer, only the lines a picture
  // of that height samples are packed together.
  if (rows == f.Height) return copyFrameLines(f.Bytes.data(), f.Height, f.StrideBytes, dst);
  return copySampledLines(f.Bytes.data(), f.Width, f.Height, f.StrideBytes, rows, dst);
}

// Fits the frame into the whole target. Without a frame the picture rectangle stays empty and
// render does not look at it.
base::Result<std::vector<uint8_t>> OffscreenTarget::Render(
    const V210Frame* frame, const std::function<void(VkCommandBuffer)>& overlay) {
  const PixelRect window{0, 0, width_, height_};
  return render(frame, frame ? FitPicture(frame->Width, frame->Height, window) : PixelRect{}, overlay);
}

base::Result<std::vector<uint8_t>> OffscreenTarget::RenderPicture(const V210Frame& frame, PixelRect picture) {
  return render(&frame, picture, nullptr);
}

// Without a frame the pass keeps renderPass_ and has no pipeline or pictures, so only the overlay
// is drawn. With one, it switches to videoRenderPass_ and adds the background and a single
// picture.
base::Result<std::vector<uint8_t>> OffscreenTarget::render(
    const V210Frame* frame, PixelRect picture, const std::function<void(VkCommandBuffer)>& overlay) {
  const Dispatch& vk = g_.vk;
  FramePass pass;
  pass.RenderPass = renderPass_;
  pass.Framebuffer = fb_;
  pass.Extent = {width_, height_};
  std::vector<BackgroundRect> background;
  // Declared outside the block because pass refers to it through a span until recordFramePass has
  // run.
  PictureDraw draw;
  if (frame) {
    // A 1080-line frame in a 540-pixel-high picture stages 540 lines; in a 2160-pixel-high one it
    // stages all 1080.
    const uint32_t rows = picture.H < frame->Height ? picture.H : frame->Height;
    if (base::Error err = stage(*frame, rows)) return base::Fail(err);
    // A single tile whose cell is the whole target, so the background rectangles cover what the
    // picture leaves free. The video pass does not clear, so those pixels would otherwise be
    // undefined.
    const TileView view{0, {0, 0, width_, height_}, picture, true};
    const bool drawn = true;
    backgroundRects(width_, height_, std::span(&view, 1), std::span(&drawn, 1), background);
    const PixelRect clip = ClipToWindow(picture, width_, height_);
    draw.Set = set_;
    // The shader must be told the layout as staged, so this passes rows and the staged stride, not
    // the frame's own. The picture goes in unclipped to keep its scale; only the scissor is cut to
    // the window.
    draw.Push = PushConstants{frame->Width, rows,      uint32_t(stagedStrideBytes(frame->StrideBytes)),
                              picture.X,    picture.Y, picture.W,
                              picture.H};
    draw.Scissor = {{clip.X, clip.Y}, {clip.W, clip.H}};
    pass.RenderPass = videoRenderPass_;
    pass.Background = background;
    pass.Pipeline = pipeline_;
    pass.Layout = layout_;
    pass.Pictures = std::span(&draw, 1);
  }
  vk.ResetCommandBuffer(cmd_, 0);
  VkCommandBufferBeginInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vk.BeginCommandBuffer(cmd_, &bi);
  recordFramePass(vk, cmd_, pass, overlay);

  // The pass leaves the image ready for presentation; read it instead.
  VkImageMemoryBarrier ib{};
  ib.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  ib.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  ib.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  // Must name the layout the pass ends in, or the transition may discard the pixels.
  ib.oldLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  ib.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  ib.srcQueueFamilyIndex = ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  ib.image = color_.Image;
  ib.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vk.CmdPipelineBarrier(cmd_, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                        0, 0, nullptr, 0, nullptr, 1, &ib);
  // Row length and image height stay zero, which means tightly packed rows with no padding.
  VkBufferImageCopy copy{};
  copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.imageExtent = {width_, height_, 1};
  vk.CmdCopyImageToBuffer(cmd_, color_.Image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback_.Buffer, 1,
                          &copy);
  // Makes the copy's writes visible to the CPU. Neither the fence nor coherent memory replaces
  // this barrier.
  VkBufferMemoryBarrier bb{};
  bb.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  bb.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  bb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  bb.srcQueueFamilyIndex = bb.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  bb.buffer = readback_.Buffer;
  bb.size = VK_WHOLE_SIZE;
  vk.CmdPipelineBarrier(cmd_, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1,
                        &bb, 0, nullptr);
  if (VkResult r = vk.EndCommandBuffer(cmd_); r != VK_SUCCESS)
    return base::Fail(VkError("vkEndCommandBuffer", r));
  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cmd_;
  // A fence must be unsignalled when submitted, and the previous render left it signalled.
  vk.ResetFences(g_.dev, 1, &fence_);
  if (VkResult r = vk.QueueSubmit(g_.queue, 1, &si, fence_); r != VK_SUCCESS) {
    return base::Fail(VkError("vkQueueSubmit", r));
  }
  if (VkResult r = vk.WaitForFences(g_.dev, 1, &fence_, VK_TRUE, UINT64_MAX); r != VK_SUCCESS) {
    return base::Fail(VkError("vkWaitForFences", r));
  }
  const auto* p = static_cast<const uint8_t*>(readback_.Mapped);
  // Returns a copy, so the result survives the next render overwriting the mapped buffer.
  return std::vector<uint8_t>(p, p + readback_.Size);
}

}  // namespace lumetta::renderer::testing
