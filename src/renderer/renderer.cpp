/*
 * Shows video tiles and an ImGui overlay in a window through Vulkan, decoding either in a fragment
 * shader or on the CPU into pixels copied to the swapchain image. Staging writes a frame into
 * whichever of a tile's two mapped buffers was not staged last; drawing records the latest buffer
 * of each shown tile, submits it and posts the present to a presenter thread. That thread uses the
 * same queue, so drawing, rebuilding and destroying first wait for the present in hand. Slot
 * fences, with each slot's record of the buffers it reads, decide when a buffer may be rewritten.
 */
#include "renderer/renderer.hpp"

#include <algorithm>
#include <cstring>

#include "base/mapped_read.hpp"
#include "renderer/decode.hpp"
#include "renderer/render_pass.hpp"
#include "renderer/sampled_lines.hpp"
#include "renderer/surface_choice.hpp"
#include "renderer/vk_error.hpp"

namespace lumetta::renderer {

// Returned when the extent worked out for the window has a zero side. No swapchain is left then,
// so drawing answers ErrSwapchainOutOfDate until a rebuild succeeds.
const base::Error ErrWindowMinimized = base::NewError("window minimized");
// Covers an out-of-date or suboptimal acquire or present, and also a renderer that has no
// swapchain at all. RecreateSwapchain is the way on from each of these.
const base::Error ErrSwapchainOutOfDate = base::NewError("swapchain out of date");

namespace {

base::Error errDestroyed() {
  return base::NewError("renderer: used after Destroy");
}

// One set of flags serves both decodes: the CPU path copies from the buffer into the image, the
// shader path reads it through a descriptor set.
constexpr VkBufferUsageFlags kFrameBufferUsage =
    VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
// Host visible because staging writes through the mapped pointer; coherent because nothing here
// flushes those writes before a submit.
constexpr VkMemoryPropertyFlags kFrameBufferMemory =
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

std::vector<VkSurfaceFormatKHR> surfaceFormats(const Dispatch& vk, VkPhysicalDevice pd, VkSurfaceKHR surf) {
  // Failures of these queries are not reported: whatever pairs came back are used.
  uint32_t n = 0;
  vk.GetPhysicalDeviceSurfaceFormatsKHR(pd, surf, &n, nullptr);
  std::vector<VkSurfaceFormatKHR> out(n);
  if (n > 0) {
    vk.GetPhysicalDeviceSurfaceFormatsKHR(pd, surf, &n, out.data());
    // The second call may return fewer pairs than the first counted. Trimming drops the zeroed
    // tail, which would otherwise look like real entries to the format choice.
    out.resize(n);
  }
  return out;
}

// Uses the same count-then-fill calls as surfaceFormats. If the count query fails, n stays 0 and
// the choice is made from an empty list.
std::vector<VkPresentModeKHR> presentModes(const Dispatch& vk, VkPhysicalDevice pd, VkSurfaceKHR surf) {
  uint32_t n = 0;
  vk.GetPhysicalDeviceSurfacePresentModesKHR(pd, surf, &n, nullptr);
  std::vector<VkPresentModeKHR> out(n);
  if (n > 0) {
    vk.GetPhysicalDeviceSurfacePresentModesKHR(pd, surf, &n, out.data());
    out.resize(n);
  }
  return out;
}

base::Result<VkImageView> createView(const Dispatch& vk, VkDevice dev, VkImage image, VkFormat format,
                                     VkImageAspectFlags aspect) {
  VkImageViewCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  ci.image = image;
  ci.viewType = VK_IMAGE_VIEW_TYPE_2D;
  ci.format = format;
  ci.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                   VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
  // One mip level and one array layer, which is what the swapchain images and the depth image are
  // created with.
  ci.subresourceRange = {aspect, 0, 1, 0, 1};
  VkImageView view = VK_NULL_HANDLE;
  if (VkResult r = vk.CreateImageView(dev, &ci, nullptr, &view); r != VK_SUCCESS) {
    return base::Fail(VkError("vkCreateImageView", r));
  }
  return view;
}

// The rectangles of one draw: at most 2 + 4 * kMaxTiles edges each way.
constexpr size_t kMaxBackgroundRects = (1 + 4 * kMaxTiles) * (2 + 4 * kMaxTiles);
// Largest side of a picture the CPU decode makes (Vulkan's common image limit).
constexpr uint32_t kMaxPictureSide = 16384;

// These are extension entry points, which can be null on a device that otherwise works. New checks
// them before it creates anything, so later code calls them without testing.
bool hasSurfaceEntries(const Dispatch& vk) {
  return vk.GetPhysicalDeviceSurfaceFormatsKHR && vk.GetPhysicalDeviceSurfacePresentModesKHR &&
         vk.GetPhysicalDeviceSurfaceCapabilitiesKHR && vk.CreateSwapchainKHR && vk.DestroySwapchainKHR &&
         vk.GetSwapchainImagesKHR && vk.AcquireNextImageKHR && vk.QueuePresentKHR;
}

}  // namespace

// The match is exact and case-sensitive: "CPU" or an empty text gives nullopt, which lets the
// caller tell a bad value from a deliberate "auto".
std::optional<TileDecode> ParseTileDecode(std::string_view text) {
  if (text == "auto") return TileDecode::Auto;
  if (text == "shader") return TileDecode::Shader;
  if (text == "cpu") return TileDecode::Cpu;
  return std::nullopt;
}

const char* TileDecodeName(TileDecode d) {
  switch (d) {
    case TileDecode::Shader:
      return "shader";
    case TileDecode::Cpu:
      return "cpu";
    default:
      return "auto";
  }
}

// Builds everything in dependency order. On failure it releases what exists and sets destroyed, so
// the destructor's Destroy returns at once. The device, queue, surface and window stay the
// caller's: no release path here touches them.
base::Result<std::unique_ptr<Renderer>> New(const Dispatch& vk, VkPhysicalDevice pd, VkDevice dev,
                                            VkQueue queue, VkSurfaceKHR surf, sdl::Window* window,
                                            uint32_t queueFamily, uint32_t width, uint32_t height,
                                            uint32_t strideBytes, RendererOptions options) {
  (void)width;
  if (!hasSurfaceEntries(vk)) {
    return base::Fail(base::NewError("vk: surface and swapchain entry points are not loaded"));
  }
  if (!sdl::Loaded()) return base::Fail(base::NewError("renderer: the SDL3 binding is not loaded"));
  // Widened before multiplying: 65536 lines of 65536 bytes would wrap to 0 in 32 bits and be taken
  // for an empty buffer.
  const uint64_t size = uint64_t{height} * strideBytes;
  if (size == 0) {
    return base::Fail(
        base::Errorf("renderer: empty first frame buffer ({} lines of {} bytes)", height, strideBytes));
  }

  std::unique_ptr<Renderer> r(new Renderer(vk));
  // 1. The given handles and the surface choices.
  r->pd = pd;
  r->dev = dev;
  r->queue = queue;
  r->surf = surf;
  r->window = window;
  auto format = chooseSurfaceFormat(surfaceFormats(vk, pd, surf));
  if (!format) {
    // Nothing has been created yet, so setting the flag is enough; it keeps the destructor from
    // waiting on the caller's device.
    r->destroyed = true;
    return base::Fail(format.error());
  }
  r->format = format->format;
  r->colorSpace = format->colorSpace;
  r->presentMode = choosePresentMode(presentModes(vk, pd, surf));

  // The CPU decode writes the swapchain's pixels and copies them into its images.
  VkPhysicalDeviceProperties props{};
  vk.GetPhysicalDeviceProperties(pd, &props);
  // Auto picks the CPU decode only where the Vulkan device is itself a CPU implementation. An
  // explicit Cpu asks for it on any device.
  const bool wantCpu = options.Decode == TileDecode::Cpu || (options.Decode == TileDecode::Auto &&
                                                             props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU);
  VkSurfaceCapabilitiesKHR caps{};
  const bool copyable = wantCpu &&
                        vk.GetPhysicalDeviceSurfaceCapabilitiesKHR(pd, surf, &caps) == VK_SUCCESS &&
                        (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT);
  const std::optional<PackedFormat> packed = packedFormatFor(r->format);
  // An explicit Cpu that the surface cannot serve is an error, whereas Auto falls back to the
  // shader decode. Both the transfer usage and a known pixel packing are needed, and a failed
  // capabilities query counts as not copyable.
  if (options.Decode == TileDecode::Cpu && !(copyable && packed)) {
    r->destroyed = true;
    return base::Fail(base::Errorf(
        "renderer: the CPU decode cannot serve this surface (format {}, copies into its images: {})",
        int(r->format), copyable ? "yes" : "no"));
  }
  r->cpuDecode = wantCpu && copyable && packed;
  if (packed) r->packedFormat = *packed;
  // -1 means that the slot reads no buffer of that tile. Zero would name the first buffer and make
  // staging wait for a frame that never used it.
  for (auto& slot : r->slots) slot.Reads.fill(-1);
  // Reserving the largest possible counts here keeps the per-frame lists from allocating while
  // drawing; drawViews refuses more than kMaxTiles views.
  r->background.reserve(kMaxBackgroundRects);
  r->pictures.reserve(kMaxTiles);

  // 2.–9. release through destroyPreSwapchain, which skips what was not made yet.
  auto failPre = [&](base::Error err) -> base::Result<std::unique_ptr<Renderer>> {
    r->destroyPreSwapchain();
    r->destroyed = true;
    return base::Fail(std::move(err));
  };
  auto rp = createRenderPass(vk, dev, r->format);
  if (!rp) return failPre(rp.error());
  // The clearing pass. It serves frames that show no picture, and it is the one the framebuffers
  // and the decode pipeline are created against.
  r->renderPass = *rp;
  auto videoRp = createRenderPass(vk, dev, r->format, ColorLoad::Overwrite);
  if (!videoRp) return failPre(videoRp.error());
  r->videoRenderPass = *videoRp;
  if (r->cpuDecode) {
    auto copiedRp = createRenderPass(vk, dev, r->format, ColorLoad::KeepCopied);
    if (!copiedRp) return failPre(copiedRp.error());
    r->copiedRenderPass = *copiedRp;
  }

  VkCommandPoolCreateInfo pci{};
  pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Each slot's command buffer is reset on its own in drawViews, which Vulkan allows only for
  // pools created with this flag.
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = queueFamily;
  if (VkResult res = vk.CreateCommandPool(dev, &pci, nullptr, &r->cmdPool); res != VK_SUCCESS) {
    return failPre(VkError("vkCreateCommandPool", res));
  }
  VkCommandBufferAllocateInfo cai{};
  cai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  cai.commandPool = r->cmdPool;
  cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cai.commandBufferCount = Renderer::kFramesInFlight;
  std::array<VkCommandBuffer, Renderer::kFramesInFlight> cmds{};
  if (VkResult res = vk.AllocateCommandBuffers(dev, &cai, cmds.data()); res != VK_SUCCESS) {
    return failPre(VkError("vkAllocateCommandBuffers", res));
  }
  for (uint32_t i = 0; i < Renderer::kFramesInFlight; ++i) r->slots[i].Cmd = cmds[i];

  auto vert = createShaderModule(vk, dev, decodeVertexShader());
  if (!vert) return failPre(vert.error());
  r->vertMod = *vert;
  auto frag = createShaderModule(vk, dev, decodeFragmentShader());
  if (!frag) return failPre(frag.error());
  r->fragMod = *frag;

  auto dsl = createDecodeSetLayout(vk, dev);
  if (!dsl) return failPre(dsl.error());
  r->decodeDSL = *dsl;
  auto layout = createDecodePipelineLayout(vk, dev, r->decodeDSL);
  if (!layout) return failPre(layout.error());
  r->decodeLayout = *layout;
  auto pipeline = createDecodePipeline(vk, dev, r->decodeLayout, r->renderPass, r->vertMod, r->fragMod);
  if (!pipeline) return failPre(pipeline.error());
  r->decodePipeline = *pipeline;

  // Only tile 0 gets buffers here; the others get theirs when first staged. It calls
  // createTileBuffers directly because recreateTileBuffers waits on the presenter, which does not
  // exist yet. The size is provisional: StageTile compares it with what the frame needs and
  // rebuilds on a difference, for example when the CPU decode stores picture pixels instead of
  // payload lines.
  if (base::Error err = r->createTileBuffers(0, size)) return failPre(std::move(err));
  r->frameSize = size;

  // 9. The swapchain step releases its own partial work.
  if (base::Error err = r->createSwapchain()) return failPre(std::move(err));

  // 10.–11. From here on a failure releases everything.
  auto failAll = [&](base::Error err) -> base::Result<std::unique_ptr<Renderer>> {
    r->destroyAll();
    r->destroyed = true;
    return base::Fail(std::move(err));
  };
  VkSemaphoreCreateInfo sci{};
  sci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  VkFenceCreateInfo fci{};
  fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  // Created signalled because drawViews waits on the slot's fence before its first submission. An
  // unsignalled fence would block that wait for ever.
  fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  for (auto& slot : r->slots) {
    if (VkResult res = vk.CreateSemaphore(dev, &sci, nullptr, &slot.ImageAvailable); res != VK_SUCCESS) {
      return failAll(VkError("vkCreateSemaphore", res));
    }
    if (VkResult res = vk.CreateFence(dev, &fci, nullptr, &slot.Done); res != VK_SUCCESS) {
      return failAll(VkError("vkCreateFence", res));
    }
  }
  // The presenter thread keeps this address. The object lives on the heap, so returning the
  // unique_ptr does not move it. The thread is started last, once all that a present could use
  // exists.
  Renderer* raw = r.get();
  auto presenter = Presenter::Start([raw](const PresentJob& job) { return raw->present(job); });
  if (!presenter) return failAll(presenter.error());
  r->presenter = std::move(*presenter);
  return r;
}

Renderer::~Renderer() {
  Destroy();
}

base::Error Renderer::createSwapchain() {
  // Armed clean-up: whatever this ends with (the minimized case included), no swapchain objects
  // are left behind by a failed build.
  base::Error err = buildSwapchain();
  if (err) destroySwapchain();
  return err;
}

// Appends to the member lists and leaves partial work in them on failure, so it must start with
// the previous swapchain's objects gone. createSwapchain does the clean-up.
base::Error Renderer::buildSwapchain() {
  VkSurfaceCapabilitiesKHR caps{};
  if (VkResult r = vk.GetPhysicalDeviceSurfaceCapabilitiesKHR(pd, surf, &caps); r != VK_SUCCESS) {
    return VkError("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", r);
  }
  int w = 0, h = 0;
  // The size is asked for in pixels, not window units: on a high-density display the two differ,
  // and the swapchain extent is in pixels.
  if (!sdl::Entries().SDL_GetWindowSizeInPixels(window, &w, &h)) {
    return base::Errorf("SDL_GetWindowSizeInPixels: {}", sdl::GetError());
  }
  const uint32_t cw = clamp(w, caps.minImageExtent.width, caps.maxImageExtent.width);
  const uint32_t ch = clamp(h, caps.minImageExtent.height, caps.maxImageExtent.height);
  if (cw == 0 || ch == 0) return ErrWindowMinimized;
  // Set only after the zero check, so a minimised window leaves the last usable size in place.
  // StageFrame still fits pictures to it while there is no swapchain.
  extent = {cw, ch};

  VkSwapchainCreateInfoKHR ci{};
  ci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  ci.surface = surf;
  ci.minImageCount = caps.minImageCount;
  ci.imageFormat = format;
  ci.imageColorSpace = static_cast<VkColorSpaceKHR>(colorSpace);
  ci.imageExtent = extent;
  ci.imageArrayLayers = 1;
  // Transfer usage is requested only for the CPU decode, for which New has checked that the
  // surface supports it. Asking for an unsupported usage makes the creation invalid.
  ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | (cpuDecode ? VK_IMAGE_USAGE_TRANSFER_DST_BIT : 0);
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = caps.currentTransform;
  ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  ci.presentMode = presentMode;
  ci.clipped = VK_TRUE;
  // The old swapchain is destroyed before a rebuild, so there is none to hand over.
  ci.oldSwapchain = VK_NULL_HANDLE;
  if (VkResult r = vk.CreateSwapchainKHR(dev, &ci, nullptr, &swapchain); r != VK_SUCCESS) {
    // The output handle cannot be relied on after a failure. Null keeps destroySwapchain from
    // passing it to the driver.
    swapchain = VK_NULL_HANDLE;
    return VkError("vkCreateSwapchainKHR", r);
  }

  uint32_t n = 0;
  if (VkResult r = vk.GetSwapchainImagesKHR(dev, swapchain, &n, nullptr); r != VK_SUCCESS) {
    return VkError("vkGetSwapchainImagesKHR(count)", r);
  }
  swapImages.resize(n);
  // Anything short of the full list would leave acquirable images without a framebuffer.
  if (VkResult r = vk.GetSwapchainImagesKHR(dev, swapchain, &n, swapImages.data()); r != VK_SUCCESS) {
    swapImages.clear();
    return VkError("vkGetSwapchainImagesKHR(list)", r);
  }
  swapImages.resize(n);

  // Each view is stored as soon as it is made, so a failure halfway leaves exactly the created
  // ones for destroySwapchain. The framebuffers and semaphores below follow the same pattern.
  for (VkImage img : swapImages) {
    auto view = createView(vk, dev, img, format, VK_IMAGE_ASPECT_COLOR_BIT);
    if (!view) return view.error();
    swapViews.push_back(*view);
  }

  // One depth image is shared by every framebuffer, since its contents do not matter to the decode
  // and overlay pipelines. It has the swapchain's extent because an attachment must cover the
  // framebuffer.
  auto depth = CreateImage(vk, pd, dev, kDepthFormat, extent.width, extent.height,
                           VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 1);
  if (!depth) return depth.error();
  depthImg = *depth;
  auto dview = createView(vk, dev, depthImg.Image, kDepthFormat, VK_IMAGE_ASPECT_DEPTH_BIT);
  if (!dview) return dview.error();
  depthView = *dview;

  for (VkImageView view : swapViews) {
    const VkImageView attachments[2] = {view, depthView};
    VkFramebufferCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fci.renderPass = renderPass;
    fci.attachmentCount = 2;
    fci.pAttachments = attachments;
    fci.width = extent.width;
    fci.height = extent.height;
    fci.layers = 1;
    VkFramebuffer fb = VK_NULL_HANDLE;
    if (VkResult r = vk.CreateFramebuffer(dev, &fci, nullptr, &fb); r != VK_SUCCESS) {
      return VkError("vkCreateFramebuffer", r);
    }
    fbs.push_back(fb);
  }
  VkSemaphoreCreateInfo sci{};
  sci.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
  // One semaphore per image, not per slot. A slot's fence tells that rendering ended, not that the
  // present has finished waiting on its semaphore; getting the same image back from an acquire
  // does tell that.
  for (size_t i = 0; i < swapImages.size(); ++i) {
    VkSemaphore sem = VK_NULL_HANDLE;
    if (VkResult r = vk.CreateSemaphore(dev, &sci, nullptr, &sem); r != VK_SUCCESS) {
      return VkError("vkCreateSemaphore", r);
    }
    renderFinished.push_back(sem);
  }
  return {};
}

// The order matters: vkDeviceWaitIdle needs every queue left alone by other threads, so the
// present must end first, and the objects may be destroyed only once the device is idle. If the
// rebuild fails, swapchain stays null, drawing reports ErrSwapchainOutOfDate, and the call can be
// repeated.
base::Error Renderer::RecreateSwapchain() {
  if (destroyed) return errDestroyed();
  if (base::Error err = presenter->Wait(kPresentPatience)) return err;
  // Out of date and suboptimal are what this rebuild mends; anything else is not.
  if (VkResult p = presenter->TakeResult();
      p != VK_SUCCESS && p != VK_ERROR_OUT_OF_DATE_KHR && p != VK_SUBOPTIMAL_KHR) {
    return base::Errorf("present: {}", ResultName(p));
  }
  if (VkResult r = vk.DeviceWaitIdle(dev); r != VK_SUCCESS) return VkError("vkDeviceWaitIdle", r);
  destroySwapchain();
  return createSwapchain();
}

// Waits for the present thread and then for the device, in that order because both use the queue.
// If the present does not end in time, Destroy will later skip its own wait and release no Vulkan
// objects.
base::Error Renderer::WaitIdle() {
  if (destroyed) return errDestroyed();
  if (base::Error err = presenter->Wait(kPresentEndWait)) {
    presentAbandoned = true;  // what follows must not wait for the device or release what it uses
    return err;
  }
  if (VkResult r = vk.DeviceWaitIdle(dev); r != VK_SUCCESS) return VkError("vkDeviceWaitIdle", r);
  return {};
}

// Runs on the presenter thread. It takes the swapchain, image index and semaphore from the job and
// only the queue and dispatch table from the renderer, so it does not read members that the
// drawing thread rebuilds. The raw result goes back to be collected by TakeResult.
VkResult Renderer::present(const PresentJob& job) const {
  VkPresentInfoKHR pi{};
  pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &job.RenderFinished;
  pi.swapchainCount = 1;
  pi.pSwapchains = &job.Swapchain;
  pi.pImageIndices = &job.ImageIndex;
  return vk.QueuePresentKHR(queue, &pi);
}

// Goes from users to used: framebuffers before the views they hold, views before their images, the
// swapchain last. Null handles are skipped, so it also serves after a build that stopped partway.
// The device must be idle and no present in hand.
void Renderer::destroySwapchain() {
  for (VkSemaphore sem : renderFinished) {
    if (sem) vk.DestroySemaphore(dev, sem, nullptr);
  }
  renderFinished.clear();
  for (VkFramebuffer fb : fbs) {
    if (fb) vk.DestroyFramebuffer(dev, fb, nullptr);
  }
  if (depthView) vk.DestroyImageView(dev, depthView, nullptr);
  DestroyImage(vk, dev, depthImg);
  for (VkImageView v : swapViews) {
    if (v) vk.DestroyImageView(dev, v, nullptr);
  }
  if (swapchain) vk.DestroySwapchainKHR(dev, swapchain, nullptr);
  fbs.clear();
  swapViews.clear();
  swapImages.clear();
  depthView = VK_NULL_HANDLE;
  // The null handle is what drawViews tests to refuse drawing until a rebuild has succeeded.
  swapchain = VK_NULL_HANDLE;
}

// Releases what New made before the swapchain, plus the buffers and sets of tiles staged since.
// Descriptor pools go before the buffers their sets point at, and the pipeline goes before its
// layout. Null handles are skipped, which lets New call it after a failure at any of those steps.
void Renderer::destroyPreSwapchain() {
  for (TileStaging& t : tiles) {
    for (TileBuffer& b : t.Buffers) {
      if (b.Pool) vk.DestroyDescriptorPool(dev, b.Pool, nullptr);  // frees the set
      b.Pool = VK_NULL_HANDLE;
      b.Set = VK_NULL_HANDLE;
    }
  }
  if (decodePipeline) vk.DestroyPipeline(dev, decodePipeline, nullptr);
  if (decodeLayout) vk.DestroyPipelineLayout(dev, decodeLayout, nullptr);
  if (decodeDSL) vk.DestroyDescriptorSetLayout(dev, decodeDSL, nullptr);
  if (fragMod) vk.DestroyShaderModule(dev, fragMod, nullptr);
  if (vertMod) vk.DestroyShaderModule(dev, vertMod, nullptr);
  for (uint32_t t = 0; t < kMaxTiles; ++t) destroyTileBuffers(t);
  if (cmdPool) vk.DestroyCommandPool(dev, cmdPool, nullptr);  // frees the command buffers
  if (copiedRenderPass) vk.DestroyRenderPass(dev, copiedRenderPass, nullptr);
  copiedRenderPass = VK_NULL_HANDLE;
  if (videoRenderPass) vk.DestroyRenderPass(dev, videoRenderPass, nullptr);
  if (renderPass) vk.DestroyRenderPass(dev, renderPass, nullptr);
  decodePipeline = VK_NULL_HANDLE;
  decodeLayout = VK_NULL_HANDLE;
  decodeDSL = VK_NULL_HANDLE;
  fragMod = vertMod = VK_NULL_HANDLE;
  cmdPool = VK_NULL_HANDLE;
  // These command buffers were freed with their pool, so the stored handles must not be used
  // again.
  for (FrameSlot& slot : slots) slot.Cmd = VK_NULL_HANDLE;
  renderPass = videoRenderPass = VK_NULL_HANDLE;
}

// The presenter goes first because its thread presents from the swapchain and waits on semaphores
// released below. Needs an idle device, or one that has never been given work, as when New fails.
void Renderer::destroyAll() {
  presenter.reset();  // ends the thread; it has nothing in hand after a wait
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
    if (it->Done) vk.DestroyFence(dev, it->Done, nullptr);
    if (it->ImageAvailable) vk.DestroySemaphore(dev, it->ImageAvailable, nullptr);
    it->Done = VK_NULL_HANDLE;
    it->ImageAvailable = VK_NULL_HANDLE;
    it->Reads.fill(-1);
  }
  destroySwapchain();
  destroyPreSwapchain();
}

// Can be called repeatedly, and the destructor calls it too. The flag is set before any release,
// so later public calls that use the device return an error or do nothing.
void Renderer::Destroy() {
  if (destroyed) return;
  destroyed = true;
  // Nothing may be released while the last frame still uses it; a lost device returns at once.
  // WaitIdle may already have given up on the present: it is not waited for twice.
  if (presenter && (presentAbandoned || presenter->Wait(kPresentEndWait))) {
    // The present never returned: it may still use the queue, the swapchain and its semaphores.
    presentAbandoned = true;
    presenter.reset();
    return;
  }
  vk.DeviceWaitIdle(dev);
  destroyAll();
}

// Descriptor sets outlive the buffers: a resize keeps the pool and only points the set at the new
// buffer. They are made on first use, so tiles that are never staged cost none, and a buffer that
// already has a pool is skipped.
base::Error Renderer::ensureTileSets(uint32_t tile) {
  for (TileBuffer& b : tiles[tile].Buffers) {
    if (b.Pool) continue;
    auto pool = createDecodeDescriptorPool(vk, dev);
    if (!pool) return pool.error();
    b.Pool = *pool;
    auto set = allocateDecodeSet(vk, dev, b.Pool, decodeDSL);
    if (!set) return set.error();
    b.Set = *set;
  }
  return {};
}

// The tile must have no buffers when this is called, since the allocations are overwritten without
// being released. Neither buffer holds a frame afterwards, so the tile is not drawn until
// something is staged.
base::Error Renderer::createTileBuffers(uint32_t tile, uint64_t size) {
  TileStaging& t = tiles[tile];
  if (!cpuDecode) {
    if (base::Error err = ensureTileSets(tile)) return err;
  }
  for (TileBuffer& b : t.Buffers) {
    auto alloc = CreateBuffer(vk, pd, dev, size, kFrameBufferUsage, kFrameBufferMemory, true);
    if (!alloc) {
      // Releases the pair together, so a tile never keeps one buffer without the other.
      destroyTileBuffers(tile);
      return alloc.error();
    }
    b.Alloc = *alloc;
    // The set still names the buffer it was last written with. The CPU decode has no sets and
    // skips this. Rewriting a set is allowed only when no frame in flight uses it, which the idle
    // wait in recreateTileBuffers ensures.
    if (b.Set) writeDecodeSet(vk, dev, b.Set, b.Alloc.Buffer);
  }
  t.Size = size;
  t.Latest = 0;
  return {};
}

// The device must be idle. Clearing the slots' records stops waitForReaders from waiting on behalf
// of a buffer that no longer exists, and a Size of 0 makes the next StageTile build new ones.
// Descriptor pools are kept.
void Renderer::destroyTileBuffers(uint32_t tile) {
  TileStaging& t = tiles[tile];
  for (TileBuffer& b : t.Buffers) {
    DestroyBuffer(vk, dev, b.Alloc);
    b.Holds = false;
  }
  for (FrameSlot& slot : slots) slot.Reads[tile] = -1;
  t.Size = 0;
  t.Latest = 0;
}

// Waits for the whole device rather than single fences, because both buffers go, including the one
// being drawn. The old contents are lost even when creation fails; Size is then 0, so the next
// staging tries again.
base::Error Renderer::recreateTileBuffers(uint32_t tile, uint64_t size) {
  if (size == 0) return base::NewError("renderer: frame buffer size must not be 0");
  if (base::Error err = presenter->Wait(kPresentPatience)) return err;
  if (VkResult r = vk.DeviceWaitIdle(dev); r != VK_SUCCESS) return VkError("vkDeviceWaitIdle", r);
  destroyTileBuffers(tile);
  // frameSize keeps its value on failure; without buffers nothing is drawn from or copied into them.
  if (base::Error err = createTileBuffers(tile, size)) return err;
  if (tile == 0) frameSize = size;
  return {};
}

base::Error Renderer::RecreateBuffers(uint64_t size) {
  if (destroyed) return errDestroyed();
  return recreateTileBuffers(0, size);
}

// Frees a tile that is no longer shown. Tile 0 is refused, as are tiles without buffers. Staging
// the tile again brings its buffers back.
void Renderer::DropTile(uint32_t tile) {
  if (destroyed || tile == 0 || tile >= kMaxTiles || tiles[tile].Size == 0) return;
  if (presenter->Wait(kPresentPatience)) return;  // kept: a present still runs; Destroy releases it
  vk.DeviceWaitIdle(dev);                         // a lost device has nothing in flight either
  destroyTileBuffers(tile);
}

// Waits only for frames that read this very buffer. If one slot read buffer 1 and another read
// buffer 0, staging into buffer 1 waits for the first slot's fence alone.
base::Error Renderer::waitForReaders(uint32_t tile, uint32_t buffer) {
  std::array<VkFence, kFramesInFlight> readers{};
  uint32_t n = 0;
  for (const FrameSlot& slot : slots) {
    if (slot.Reads[tile] == int(buffer)) readers[n++] = slot.Done;
  }
  // vkWaitForFences does not accept a count of 0, and with no readers the buffer can be written at
  // once.
  if (n == 0) return {};
  if (VkResult r = vk.WaitForFences(dev, n, readers.data(), VK_TRUE, UINT64_MAX); r != VK_SUCCESS) {
    return VkError("vkWaitForFences", r);
  }
  return {};
}

base::Error Renderer::StageFrame(std::span<const uint8_t> payload, uint32_t width, uint32_t height,
                                 uint32_t strideBytes) {
  // The whole window's picture; the shader decode keeps every line, as the window may grow.
  const PixelRect picture =
      cpuDecode ? FitPicture(width, height, {0, 0, extent.width, extent.height}) : PixelRect{};
  // In the shader decode the empty rectangle makes StageTile keep all lines. DrawFrame depends on
  // that, since drawViews refuses the caller's geometry for a buffer holding only sampled lines.
  return StageTile(0, payload, width, height, strideBytes, picture);
}

// Validates the payload, picks a buffer, fills it and only then makes it the latest. Only the
// picture's size matters here; its position is applied when drawing. For the CPU decode an empty
// picture is a success that leaves the earlier frame in place.
base::Error Renderer::StageTile(uint32_t tile, std::span<const uint8_t> payload, uint32_t width,
                                uint32_t height, uint32_t strideBytes, PixelRect picture) {
  if (destroyed) return errDestroyed();
  if (tile >= kMaxTiles) return base::Errorf("renderer: tile {} of {}", tile, kMaxTiles);
  auto required = validateFramePayload(payload.size(), width, height, strideBytes);
  if (!required) return required.error();

  TileStaging& t = tiles[tile];
  // Gathered apart from the buffer's own record, which receives it only after the copy or decode
  // has succeeded.
  TileBuffer geometry;
  geometry.Width = width;
  geometry.Height = height;
  uint64_t size = 0;
  if (cpuDecode) {
    if (picture.Empty()) return {};  // nothing of it would show
    // Bounds the allocation as well as the shape: at 16384 by 16384 pixels of 4 bytes a buffer
    // takes 1 GiB.
    if (picture.W > kMaxPictureSide || picture.H > kMaxPictureSide) {
      return base::Errorf("renderer: picture {}x{} larger than {}x{}", picture.W, picture.H, kMaxPictureSide,
                          kMaxPictureSide);
    }
    geometry.PicW = picture.W;
    geometry.PicH = picture.H;
    size = uint64_t{picture.W} * picture.H * 4;
  } else {
    // A picture shorter than the frame samples only some of its lines: only those are kept.
    geometry.Rows = !picture.Empty() && picture.H < height ? picture.H : height;
    // For example, a 2160-line frame shown 720 lines high keeps 720 rows, while one shown 2160 or
    // more lines high keeps all 2160. The staged pitch is used rather than the payload's stride,
    // as the buffer's lines are laid out with it.
    geometry.Pitch = stagedStrideBytes(strideBytes);
    size = uint64_t{geometry.Rows} * geometry.Pitch;
  }

  uint32_t target = 0;
  // Only the byte size has to match, not the shape: CPU pictures of 1280x720 and 720x1280 both
  // need 3686400 bytes and reuse the same pair, because each buffer records its own geometry.
  if (size == t.Size && t.Buffers[0].Alloc.Buffer) {
    // The other buffer: the frame last staged may still be drawn from the one it is in.
    target = 1 - t.Latest;
    if (base::Error err = waitForReaders(tile, target))
      return base::Wrap(std::move(err), "wait before staging video");
  } else if (base::Error err = recreateTileBuffers(tile, size)) {
    return base::Wrap(std::move(err), "resize video buffers");
  }
  TileBuffer& b = t.Buffers[target];
  // From here the old contents are being overwritten. If the copy fails, the flag stays false and
  // the half-written buffer is not drawn; after a rebuild this is also the latest buffer, so the
  // tile then shows nothing.
  b.Holds = false;
  auto* dst = static_cast<uint8_t*>(b.Alloc.Mapped);
  // The payload is the writer's shared memory: a file shrunk under it is an error, never a signal.
  // A copy that fails leaves the frame last staged in the other buffer as the one drawn.
  base::Error err;
  if (cpuDecode) {
    err = t.Decoder.Decode(payload.data(), width, height, strideBytes, geometry.PicW, geometry.PicH,
                           packedFormat, reinterpret_cast<uint32_t*>(dst));
  } else if (geometry.Rows == height) {
    err = copyFrameLines(payload.data(), height, strideBytes, dst);
  } else {
    err = copySampledLines(payload.data(), width, height, strideBytes, geometry.Rows, dst);
  }
  if (err) return err;
  // The assignment below replaces the whole record, so the allocation and descriptor handles must
  // be carried over or they would be lost.
  geometry.Alloc = b.Alloc;
  geometry.Pool = b.Pool;
  geometry.Set = b.Set;
  geometry.Holds = true;
  b = geometry;
  t.Latest = target;
  return {};
}

// Called by drawViews before it acquires an image or records commands, since a rebuild waits for
// the device to go idle. The tile's latest buffer must hold a picture.
base::Error Renderer::resizeCpuPicture(uint32_t tile, uint32_t picW, uint32_t picH) {
  TileStaging& t = tiles[tile];
  // Taken by value because a rebuild resets the tile's records. The pixels behind it are freed
  // too, which is why they are scaled into separate memory before any buffer is touched.
  const TileBuffer from = t.Buffers[t.Latest];
  if (picW > kMaxPictureSide || picH > kMaxPictureSide) return base::NewError("renderer: picture too large");
  // Rare (a resize or a new layout): the picture is scaled from what was decoded until the tile's
  // next frame is decoded at the new size.
  std::vector<uint32_t> scaled(size_t{picW} * picH);
  scalePixels(static_cast<const uint32_t*>(from.Alloc.Mapped), from.PicW, from.PicH, scaled.data(), picW,
              picH);
  const uint64_t size = uint64_t{picW} * picH * 4;
  uint32_t target = 0;
  // An equal byte size keeps the pair, so a frame in flight may still read the latest buffer and
  // the other one is used. After a rebuild both are new and the first will do.
  if (size == t.Size) {
    target = 1 - t.Latest;
    if (base::Error err = waitForReaders(tile, target)) return err;
  } else if (base::Error err = recreateTileBuffers(tile, size)) {
    return err;
  }
  TileBuffer& b = t.Buffers[target];
  std::memcpy(b.Alloc.Mapped, scaled.data(), size);
  // The frame's own size is kept beside the new picture size, because DrawFrame fits the picture
  // to the window from it.
  b.Width = from.Width;
  b.Height = from.Height;
  b.PicW = picW;
  b.PicH = picH;
  b.Holds = true;
  t.Latest = target;
  return {};
}

// The slot's fence must be signalled and the present over, since this resets the fence and uses
// the queue. The final wait leaves the fence signalled again, so the slot's next turn does not
// block on it.
base::Error Renderer::releaseAcquiredSignal(VkSemaphore acquired, VkFence fence) {
  // The acquisition signalled the semaphore although nothing will wait on it this turn. An empty
  // submission that waits on it returns it to the unsignalled state before the next acquisition.
  if (VkResult r = vk.ResetFences(dev, 1, &fence); r != VK_SUCCESS) return VkError("vkResetFences", r);
  const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.waitSemaphoreCount = 1;
  si.pWaitSemaphores = &acquired;
  si.pWaitDstStageMask = &stage;
  if (VkResult r = vk.QueueSubmit(queue, 1, &si, fence); r != VK_SUCCESS) return VkError("vkQueueSubmit", r);
  if (VkResult r = vk.WaitForFences(dev, 1, &fence, VK_TRUE, UINT64_MAX); r != VK_SUCCESS) {
    return VkError("vkWaitForFences", r);
  }
  return {};
}

std::chrono::nanoseconds Renderer::LastPresentTime() const {
  return presenter ? presenter->LastPresentTime() : std::chrono::nanoseconds(0);
}

base::Error Renderer::DrawFrame(uint32_t width, uint32_t height, uint32_t strideBytes, bool drawVideo) {
  if (destroyed) return errDestroyed();
  // Tile 0 filling the window, with the caller's geometry (drawn only when it fits the buffer).
  const PixelRect window{0, 0, extent.width, extent.height};
  // The CPU decode fits the picture from the frame size stored with the buffer; the shader decode
  // uses the size the caller passes. The geometry handed on below matters only to the shader path.
  const TileBuffer& b = tiles[0].Buffers[tiles[0].Latest];
  const TileView view{
      0, window, FitPicture(cpuDecode ? b.Width : width, cpuDecode ? b.Height : height, window), drawVideo};
  const FrameGeometry geometry{width, height, strideBytes};
  return drawViews(std::span(&view, 1), &geometry);
}

// Without a caller's geometry, tile 0 is drawn like the others, from what was recorded when it was
// staged.
base::Error Renderer::DrawTiles(std::span<const TileView> views) {
  if (destroyed) return errDestroyed();
  return drawViews(views, nullptr);
}

namespace {

// The shader decode's push constants for a buffer, or none when its geometry cannot be drawn
// safely (the shader reads whole groups of every line it addresses; never past the buffer).
std::optional<PushConstants> shaderGeometry(uint32_t width, uint32_t rows, uint64_t strideBytes,
                                            uint64_t bufferSize) {
  // The cap only keeps the narrowing cast from wrapping. A stride that needed it is rejected by
  // the test that follows.
  const uint64_t pitch =
      stagedStrideBytes(static_cast<uint32_t>(std::min<uint64_t>(strideBytes, UINT32_MAX)));
  // The product is formed in 64 bits and compared with the real buffer size: 1080 rows of a
  // 5120-byte pitch need 5529600 bytes, and a buffer one byte smaller is refused.
  if (width == 0 || rows == 0 || strideBytes > UINT32_MAX || strideBytes < minStrideBytes(width) ||
      pitch > UINT32_MAX || uint64_t{rows} * pitch > bufferSize)
    return std::nullopt;
  // The four zeros hold the place of the picture rectangle, which drawViews fills in for each
  // view.
  return PushConstants{width, rows, static_cast<uint32_t>(pitch), 0, 0, 0, 0};
}

}  // namespace

// Settles the previous present, chooses what to draw, waits for the slot, acquires an image, then
// records, submits and posts the present. An ErrSwapchainOutOfDate return means that nothing was
// drawn and the swapchain should be rebuilt first.
base::Error Renderer::drawViews(std::span<const TileView> views, const FrameGeometry* tile0Geometry) {
  if (views.size() > kMaxTiles)
    return base::Errorf("renderer: {} tile views, at most {}", views.size(), kMaxTiles);
  if (!swapchain) return ErrSwapchainOutOfDate;  // a failed rebuild is waiting to be retried

  // The previous present must be over before this thread touches the queue or the swapchain; its
  // result decides whether this turn can draw at all.
  if (base::Error err = presenter->Wait(kPresentTurnWait)) return err;
  if (VkResult p = presenter->TakeResult(); p != VK_SUCCESS) {
    if (p == VK_ERROR_OUT_OF_DATE_KHR || p == VK_SUBOPTIMAL_KHR) return ErrSwapchainOutOfDate;
    return base::Errorf("present: {}", ResultName(p));
  }

  // Which views show a picture, and how it is drawn.
  pictures.clear();
  for (size_t i = 0; i < views.size(); ++i) {
    const TileView& v = views[i];
    // Indexed by view, not by tile, and set before the checks so that a skipped view does not keep
    // last frame's answer.
    drawn[i] = false;
    if (!v.Show || v.Tile >= kMaxTiles) continue;
    const PixelRect clip = ClipToWindow(v.Picture, extent.width, extent.height);
    TileStaging& t = tiles[v.Tile];
    if (clip.Empty() || !t.Buffers[t.Latest].Alloc.Buffer || !t.Buffers[t.Latest].Holds) continue;
    if (cpuDecode) {
      const TileBuffer& b = t.Buffers[t.Latest];
      // A picture decoded for another size; on failure the tile is left out of this frame.
      if ((b.PicW != v.Picture.W || b.PicH != v.Picture.H) &&
          resizeCpuPicture(v.Tile, v.Picture.W, v.Picture.H))
        continue;
      // No entry in pictures: the CPU path draws nothing in the pass, and recordPictureCopies
      // finds its work through this flag.
      drawn[i] = true;
      continue;
    }
    const TileBuffer& b = t.Buffers[t.Latest];
    const std::optional<PushConstants> g =
        v.Tile == 0 && tile0Geometry
            ? shaderGeometry(tile0Geometry->Width, tile0Geometry->Height, tile0Geometry->StrideBytes, t.Size)
            : shaderGeometry(b.Width, b.Rows, b.Pitch, t.Size);
    // The caller's geometry counts whole-frame lines, so it cannot address a buffer that kept only
    // the sampled ones.
    if (!g || (v.Tile == 0 && tile0Geometry && b.Rows != b.Height)) continue;
    PushConstants push = *g;
    // The shader gets the unclipped rectangle, while the clipped one limits where it draws. A
    // picture 800 wide at X -100 in a 640-wide window is drawn over 0 to 640 but still sampled as
    // if it began at -100, so clipping does not shift or squeeze it.
    push.PicX = v.Picture.X;
    push.PicY = v.Picture.Y;
    push.PicW = v.Picture.W;
    push.PicH = v.Picture.H;
    pictures.push_back(PictureDraw{b.Set, push, {{clip.X, clip.Y}, {clip.W, clip.H}}});
    drawn[i] = true;
  }
  // Views left out above count as background here, so their area is cleared rather than left
  // undefined. Only the first views.size() flags belong to this frame; later ones may be from an
  // earlier call.
  backgroundRects(extent.width, extent.height, views, std::span(drawn).first(views.size()), background);
  const bool anyPicture =
      std::find(drawn.begin(), drawn.begin() + views.size(), true) != drawn.begin() + views.size();

  // This slot's previous frame must be complete before its semaphore is signalled again and its
  // command buffer reset; the fence is reset only once this turn will submit.
  FrameSlot& slot = slots[nextSlot];
  if (VkResult r = vk.WaitForFences(dev, 1, &slot.Done, VK_TRUE, UINT64_MAX); r != VK_SUCCESS) {
    return VkError("vkWaitForFences", r);
  }
  // The fence has just shown that the slot's last frame is complete, so the buffers it read are
  // free for staging.
  slot.Reads.fill(-1);
  uint32_t index = 0;
  VkResult acq =
      vk.AcquireNextImageKHR(dev, swapchain, UINT64_MAX, slot.ImageAvailable, VK_NULL_HANDLE, &index);
  // An out-of-date acquire does not signal the semaphore, and the fence has not been reset, so the
  // slot can be used again as it is. A suboptimal acquire does signal it, hence the extra
  // submission below.
  if (acq == VK_ERROR_OUT_OF_DATE_KHR) return ErrSwapchainOutOfDate;
  if (acq == VK_SUBOPTIMAL_KHR) {
    if (base::Error err = releaseAcquiredSignal(slot.ImageAvailable, slot.Done)) return err;
    return ErrSwapchainOutOfDate;
  }
  if (acq != VK_SUCCESS) return base::Errorf("acquire: {}", ResultName(acq));
  if (index >= fbs.size()) {
    if (base::Error err = releaseAcquiredSignal(slot.ImageAvailable, slot.Done)) return err;
    return base::Errorf("acquire: image index {} of {} images", index, fbs.size());
  }
  if (VkResult r = vk.ResetFences(dev, 1, &slot.Done); r != VK_SUCCESS) return VkError("vkResetFences", r);

  VkCommandBuffer cmd = slot.Cmd;
  if (VkResult r = vk.ResetCommandBuffer(cmd, 0); r != VK_SUCCESS) return VkError("vkResetCommandBuffer", r);
  VkCommandBufferBeginInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  if (VkResult r = vk.BeginCommandBuffer(cmd, &bi); r != VK_SUCCESS)
    return VkError("vkBeginCommandBuffer", r);

  FramePass pass;
  // Default for a frame without pictures: the pass clears the window and only the overlay is
  // drawn. Both branches below replace it with a pass that does not clear and clear the background
  // rectangles themselves.
  pass.RenderPass = renderPass;
  pass.Framebuffer = fbs[index];
  pass.Extent = extent;
  if (anyPicture && cpuDecode) {
    // Recorded ahead of the pass because Vulkan does not allow buffer-to-image copies inside one.
    recordPictureCopies(cmd, views, swapImages[index]);
    pass.RenderPass = copiedRenderPass;  // keeps the copied pictures
    pass.Background = background;
  } else if (anyPicture) {
    pass.RenderPass = videoRenderPass;  // no clear: the background clears and the pictures cover the window
    pass.Background = background;
    pass.Pipeline = decodePipeline;
    pass.Layout = decodeLayout;
    pass.Pictures = pictures;
  }
  recordFramePass(vk, cmd, pass, ImGuiDraw);
  if (VkResult r = vk.EndCommandBuffer(cmd); r != VK_SUCCESS) return VkError("vkEndCommandBuffer", r);

  // The CPU decode's copies wait for the image as the pass does.
  const VkPipelineStageFlags waitStage =
      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | (cpuDecode ? VK_PIPELINE_STAGE_TRANSFER_BIT : 0);
  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.waitSemaphoreCount = 1;
  si.pWaitSemaphores = &slot.ImageAvailable;
  si.pWaitDstStageMask = &waitStage;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cmd;
  si.signalSemaphoreCount = 1;
  si.pSignalSemaphores = &renderFinished[index];
  if (VkResult r = vk.QueueSubmit(queue, 1, &si, slot.Done); r != VK_SUCCESS)
    return VkError("vkQueueSubmit", r);
  // Noted only once the submission has succeeded: from now on this slot's fence guards these
  // buffers, and waitForReaders will wait for it before they are rewritten.
  for (size_t i = 0; i < views.size(); ++i) {
    if (drawn[i]) slot.Reads[views[i].Tile] = int8_t(tiles[views[i].Tile].Latest);
  }
  // Advances only after a submission, so a turn that returned earlier uses the same slot again.
  nextSlot = (nextSlot + 1) % kFramesInFlight;

  // Cannot find a present in hand: this turn waited for the previous one before drawing.
  if (base::Error err =
          presenter->Post(PresentJob{swapchain, index, renderFinished[index]}, kPresentTurnWait))
    return err;
  return {};
}

// Copies the visible part of each drawn tile into the acquired image, for the CPU decode. The
// image is left in the transfer destination layout for the pass recorded next.
void Renderer::recordPictureCopies(VkCommandBuffer cmd, std::span<const TileView> views, VkImage image) {
  // The whole image is rewritten (pictures copied, the rest cleared in the pass): no need to keep it.
  VkImageMemoryBarrier ib{};
  ib.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  ib.srcAccessMask = 0;
  ib.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  ib.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  ib.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  ib.srcQueueFamilyIndex = ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  ib.image = image;
  ib.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  // The source stage matches the transfer stage at which the submission waits for the acquire
  // semaphore. That chains the layout change after the acquire; an earlier stage here could let it
  // run before the image is available.
  vk.CmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                        nullptr, 1, &ib);
  for (size_t i = 0; i < views.size(); ++i) {
    if (!drawn[i]) continue;
    const TileView& v = views[i];
    const TileBuffer& b = tiles[v.Tile].Buffers[tiles[v.Tile].Latest];
    const PixelRect clip = ClipToWindow(v.Picture, extent.width, extent.height);
    VkBufferImageCopy region{};
    // Starts at the first visible pixel. A picture 800 pixels wide at (-100, -50) begins in the
    // window at (0, 0), so the offset is (50 * 800 + 100) * 4 = 160400 bytes.
    region.bufferOffset = (uint64_t(clip.Y - v.Picture.Y) * b.PicW + uint64_t(clip.X - v.Picture.X)) * 4;
    // Counted in pixels and set to the full picture width, so that a clipped copy steps over the
    // hidden part of each row instead of reading the rows as packed to the clip's width.
    region.bufferRowLength = b.PicW;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageOffset = {clip.X, clip.Y, 0};
    region.imageExtent = {clip.W, clip.H, 1};
    vk.CmdCopyBufferToImage(cmd, b.Alloc.Buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  }
}

}  // namespace lumetta::renderer
