/*
 * Owns the Vulkan objects that draw video frames and an overlay in a window. StageFrame copies a
 * payload into one of two mapped buffers; DrawFrame records a pass that reads the last staged one,
 * submits it and hands the present to the presenter's thread. That thread uses the same queue and
 * swapchain, so the public methods that use either, or idle the device, wait for the presenter
 * first. When DrawFrame returns ErrSwapchainOutOfDate, the caller runs RecreateSwapchain, which
 * replaces the swapchain objects and leaves the pipeline and the frame buffers alone.
 */
#include "renderer/renderer.hpp"

#include <cstring>

#include "base/mapped_read.hpp"
#include "renderer/decode.hpp"
#include "renderer/render_pass.hpp"
#include "renderer/surface_choice.hpp"
#include "renderer/vk_error.hpp"

namespace lumetta::renderer {

// Comes from buildSwapchain when the extent is zero on either axis. After such a rebuild no
// swapchain exists, and DrawFrame returns ErrSwapchainOutOfDate until a later rebuild succeeds.
const base::Error ErrWindowMinimized = base::NewError("window minimized");
const base::Error ErrSwapchainOutOfDate = base::NewError("swapchain out of date");

namespace {

base::Error errDestroyed() {
  return base::NewError("renderer: used after Destroy");
}

constexpr VkBufferUsageFlags kFrameBufferUsage =
    VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
// Coherent memory needs no flush after StageFrame's copy: the next queue submission makes the
// host's writes visible to the device.
constexpr VkMemoryPropertyFlags kFrameBufferMemory =
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;

std::vector<VkSurfaceFormatKHR> surfaceFormats(const Dispatch& vk, VkPhysicalDevice pd, VkSurfaceKHR surf) {
  // Failures of these queries are not reported: whatever pairs came back are used.
  uint32_t n = 0;
  vk.GetPhysicalDeviceSurfaceFormatsKHR(pd, surf, &n, nullptr);
  std::vector<VkSurfaceFormatKHR> out(n);
  if (n > 0) {
    vk.GetPhysicalDeviceSurfaceFormatsKHR(pd, surf, &n, out.data());
    // The second call stores the number of entries it wrote in n, which can be lower than the
    // first count; the surplus entries are cut off.
    out.resize(n);
  }
  return out;
}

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
  ci.subresourceRange = {aspect, 0, 1, 0, 1};
  VkImageView view = VK_NULL_HANDLE;
  if (VkResult r = vk.CreateImageView(dev, &ci, nullptr, &view); r != VK_SUCCESS) {
    return base::Fail(VkError("vkCreateImageView", r));
  }
  return view;
}

// New checks these once, before it creates anything, so the later surface and swapchain calls
// carry no null checks.
bool hasSurfaceEntries(const Dispatch& vk) {
  return vk.GetPhysicalDeviceSurfaceFormatsKHR && vk.GetPhysicalDeviceSurfacePresentModesKHR &&
         vk.GetPhysicalDeviceSurfaceCapabilitiesKHR && vk.CreateSwapchainKHR && vk.DestroySwapchainKHR &&
         vk.GetSwapchainImagesKHR && vk.AcquireNextImageKHR && vk.QueuePresentKHR;
}

}  // namespace

// Creates the objects in dependency order, and the clean-up for a failure grows with them: nothing
// before the first render pass, failPre up to the swapchain, failAll after it. Each of these paths
// also sets destroyed, so the destructor that runs when r goes out of scope does not release
// anything a second time. The device, queue, surface and window stay the caller's; nothing here
// destroys them.
base::Result<std::unique_ptr<Renderer>> New(const Dispatch& vk, VkPhysicalDevice pd, VkDevice dev,
                                            VkQueue queue, VkSurfaceKHR surf, sdl::Window* window,
                                            uint32_t queueFamily, uint32_t width, uint32_t height,
                                            uint32_t strideBytes) {
  (void)width;
  if (!hasSurfaceEntries(vk)) {
    return base::Fail(base::NewError("vk: surface and swapchain entry points are not loaded"));
  }
  if (!sdl::Loaded()) return base::Fail(base::NewError("renderer: the SDL3 binding is not loaded"));
  // Widened before multiplying, so two 32-bit factors cannot overflow: 1080 lines of 3840 bytes
  // give 4147200. This uses the plain stride; if stagedStrideBytes yields another one, the first
  // StageFrame sees a different size and reallocates.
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
    r->destroyed = true;
    return base::Fail(format.error());
  }
  r->format = format->format;
  r->colorSpace = format->colorSpace;
  r->presentMode = choosePresentMode(presentModes(vk, pd, surf));

  // 2.–9. release through destroyPreSwapchain, which skips what was not made yet.
  auto failPre = [&](base::Error err) -> base::Result<std::unique_ptr<Renderer>> {
    r->destroyPreSwapchain();
    r->destroyed = true;
    return base::Fail(std::move(err));
  };
  auto rp = createRenderPass(vk, dev, r->format);
  if (!rp) return failPre(rp.error());
  r->renderPass = *rp;
  auto videoRp = createRenderPass(vk, dev, r->format, ColorLoad::Overwrite);
  if (!videoRp) return failPre(videoRp.error());
  r->videoRenderPass = *videoRp;

  VkCommandPoolCreateInfo pci{};
  pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // DrawFrame resets one command buffer at a time, which Vulkan allows only for pools created with
  // this flag.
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
  // Built against the clearing pass but also bound inside videoRenderPass. That works because
  // Vulkan ignores load operations when it compares render passes for compatibility.
  auto pipeline = createDecodePipeline(vk, dev, r->decodeLayout, r->renderPass, r->vertMod, r->fragMod);
  if (!pipeline) return failPre(pipeline.error());
  r->decodePipeline = *pipeline;

  // The sets must exist before createFrameBuffers runs, since it writes each new buffer into its
  // set. A later resize rewrites these same sets instead of allocating others.
  for (auto& fb : r->frameBuffers) {
    auto pool = createDecodeDescriptorPool(vk, dev);
    if (!pool) return failPre(pool.error());
    fb.Pool = *pool;
    auto set = allocateDecodeSet(vk, dev, fb.Pool, r->decodeDSL);
    if (!set) return failPre(set.error());
    fb.Set = *set;
  }
  if (base::Error err = r->createFrameBuffers(size)) return failPre(std::move(err));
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
  // Created signalled, so the first DrawFrame on each slot passes its fence wait at once; an
  // unsignalled fence with no submission behind it would block for good.
  fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  for (auto& slot : r->slots) {
    if (VkResult res = vk.CreateSemaphore(dev, &sci, nullptr, &slot.ImageAvailable); res != VK_SUCCESS) {
      return failAll(VkError("vkCreateSemaphore", res));
    }
    if (VkResult res = vk.CreateFence(dev, &fci, nullptr, &slot.Done); res != VK_SUCCESS) {
      return failAll(VkError("vkCreateFence", res));
    }
  }
  // The present thread keeps this plain pointer. It stays valid when the unique_ptr is returned,
  // because the object itself does not move, and destroyAll ends the thread before the members it
  // uses are released.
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

// Can stop at any step. Each object is stored in a member as soon as it is made, so
// destroySwapchain finds what a failed build left. The previous objects must be gone beforehand,
// because the views, framebuffers and semaphores are appended to their lists.
base::Error Renderer::buildSwapchain() {
  VkSurfaceCapabilitiesKHR caps{};
  if (VkResult r = vk.GetPhysicalDeviceSurfaceCapabilitiesKHR(pd, surf, &caps); r != VK_SUCCESS) {
    return VkError("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", r);
  }
  int w = 0, h = 0;
  if (!sdl::Entries().SDL_GetWindowSizeInPixels(window, &w, &h)) {
    return base::Errorf("SDL_GetWindowSizeInPixels: {}", sdl::GetError());
  }
  // The window's pixel size is brought within the surface's limits. A surface whose largest extent
  // is 0, as some platforms report for a minimized window, gives 0 here, and a swapchain must not
  // be created with a zero extent.
  const uint32_t cw = clamp(w, caps.minImageExtent.width, caps.maxImageExtent.width);
  const uint32_t ch = clamp(h, caps.minImageExtent.height, caps.maxImageExtent.height);
  if (cw == 0 || ch == 0) return ErrWindowMinimized;
  extent = {cw, ch};

  VkSwapchainCreateInfoKHR ci{};
  ci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  ci.surface = surf;
  // With the smallest image count, an acquire without a timeout is only allowed while the
  // application holds no other image. DrawFrame waits for the previous present before it acquires,
  // so in a normal turn the earlier image has been handed back.
  ci.minImageCount = caps.minImageCount;
  ci.imageFormat = format;
  ci.imageColorSpace = static_cast<VkColorSpaceKHR>(colorSpace);
  ci.imageExtent = extent;
  ci.imageArrayLayers = 1;
  ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = caps.currentTransform;
  ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  ci.presentMode = presentMode;
  ci.clipped = VK_TRUE;
  // There is no old swapchain to pass on: RecreateSwapchain destroys it before building, and New
  // has none yet.
  ci.oldSwapchain = VK_NULL_HANDLE;
  if (VkResult r = vk.CreateSwapchainKHR(dev, &ci, nullptr, &swapchain); r != VK_SUCCESS) {
    // destroySwapchain tests this handle, and a failed create need not leave it null.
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
    // VK_INCOMPLETE ends up here too, being a status other than VK_SUCCESS.
    swapImages.clear();
    return VkError("vkGetSwapchainImagesKHR(list)", r);
  }
  swapImages.resize(n);

  for (VkImage img : swapImages) {
    auto view = createView(vk, dev, img, format, VK_IMAGE_ASPECT_COLOR_BIT);
    if (!view) return view.error();
    swapViews.push_back(*view);
  }

  auto depth = CreateImage(vk, pd, dev, kDepthFormat, extent.width, extent.height,
                           VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 1);
  if (!depth) return depth.error();
  depthImg = *depth;
  auto dview = createView(vk, dev, depthImg.Image, kDepthFormat, VK_IMAGE_ASPECT_DEPTH_BIT);
  if (!dview) return dview.error();
  depthView = *dview;

  // The framebuffers follow the order of swapImages, so the index from the acquire picks the right
  // one. They all share the single depth view.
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
  // One semaphore for each image, not for each slot. A present has no fence to tell when it is
  // done with its semaphore, but once the same image is acquired again, its earlier present has
  // consumed the signal and the semaphore can be used again.
  for (size_t i = 0; i < swapImages.size(); ++i) {
    VkSemaphore sem = VK_NULL_HANDLE;
    if (VkResult r = vk.CreateSemaphore(dev, &sci, nullptr, &sem); r != VK_SUCCESS) {
      return VkError("vkCreateSemaphore", r);
    }
    renderFinished.push_back(sem);
  }
  return {};
}

// The presenter is waited for first, because vkDeviceWaitIdle needs every queue of the device free
// of use by other threads. The idle wait then makes sure that no submitted frame still uses the
// old framebuffers. A present error outside the two mended here is returned with the old swapchain
// left in place. A failed build leaves none, and the call can simply be repeated.
base::Error Renderer::RecreateSwapchain() {
  if (destroyed) return errDestroyed();
  presenter->Wait();
  // Out of date and suboptimal are what this rebuild mends; anything else is not.
  if (VkResult p = presenter->TakeResult();
      p != VK_SUCCESS && p != VK_ERROR_OUT_OF_DATE_KHR && p != VK_SUBOPTIMAL_KHR) {
    return base::Errorf("present: {}", ResultName(p));
  }
  if (VkResult r = vk.DeviceWaitIdle(dev); r != VK_SUCCESS) return VkError("vkDeviceWaitIdle", r);
  destroySwapchain();
  return createSwapchain();
}

// Does not take the present's result, which stays in the presenter for the next DrawFrame or
// RecreateSwapchain to act on.
base::Error Renderer::WaitIdle() {
  if (destroyed) return errDestroyed();
  presenter->Wait();
  if (VkResult r = vk.DeviceWaitIdle(dev); r != VK_SUCCESS) return VkError("vkDeviceWaitIdle", r);
  return {};
}

// Runs on the presenter's thread and takes no lock on the queue. Exclusion rests on the frame loop
// calling presenter->Wait before it uses the queue again.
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

// The device must be idle. Framebuffers go before the views they refer to, and views before their
// images; the swapchain's images belong to it and are only forgotten here. The lists and handles
// are emptied because buildSwapchain appends to the lists and DrawFrame takes a null swapchain as
// the sign that a rebuild is due.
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
  swapchain = VK_NULL_HANDLE;
}

// Tests the handles it destroys directly, so New can call it after any of its steps. The
// swapchain's framebuffers are already gone by then: either none were built, or destroySwapchain
// ran before.
void Renderer::destroyPreSwapchain() {
  for (FrameBuffer& fb : frameBuffers) {
    if (fb.Pool) vk.DestroyDescriptorPool(dev, fb.Pool, nullptr);  // frees the set
    fb.Pool = VK_NULL_HANDLE;
    fb.Set = VK_NULL_HANDLE;
  }
  if (decodePipeline) vk.DestroyPipeline(dev, decodePipeline, nullptr);
  if (decodeLayout) vk.DestroyPipelineLayout(dev, decodeLayout, nullptr);
  if (decodeDSL) vk.DestroyDescriptorSetLayout(dev, decodeDSL, nullptr);
  if (fragMod) vk.DestroyShaderModule(dev, fragMod, nullptr);
  if (vertMod) vk.DestroyShaderModule(dev, vertMod, nullptr);
  destroyFrameBuffers();
  if (cmdPool) vk.DestroyCommandPool(dev, cmdPool, nullptr);  // frees the command buffers
  if (videoRenderPass) vk.DestroyRenderPass(dev, videoRenderPass, nullptr);
  if (renderPass) vk.DestroyRenderPass(dev, renderPass, nullptr);
  decodePipeline = VK_NULL_HANDLE;
  decodeLayout = VK_NULL_HANDLE;
  decodeDSL = VK_NULL_HANDLE;
  fragMod = vertMod = VK_NULL_HANDLE;
  cmdPool = VK_NULL_HANDLE;
  for (FrameSlot& slot : slots) slot.Cmd = VK_NULL_HANDLE;
  renderPass = videoRenderPass = VK_NULL_HANDLE;
}

// Needs a device that no longer uses these objects. Destroy waits for that, and when New fails
// nothing has been submitted yet. The presenter goes first because its callback uses the queue and
// the swapchain.
void Renderer::destroyAll() {
  presenter.reset();  // ends the thread; it has nothing in hand after a wait
  for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
    if (it->Done) vk.DestroyFence(dev, it->Done, nullptr);
    if (it->ImageAvailable) vk.DestroySemaphore(dev, it->ImageAvailable, nullptr);
    it->Done = VK_NULL_HANDLE;
    it->ImageAvailable = VK_NULL_HANDLE;
    it->ReadsBuffer = -1;
  }
  destroySwapchain();
  destroyPreSwapchain();
}

void Renderer::Destroy() {
  if (destroyed) return;
  destroyed = true;
  // Nothing may be released while the last frame still uses it; a lost device returns at once.
  if (presenter) presenter->Wait();
  // The result is dropped, since everything is released either way.
  vk.DeviceWaitIdle(dev);
  destroyAll();
}

// Needs the descriptor sets allocated, the old buffers released and no pending frame that uses the
// sets, because a set must not be rewritten while a submitted command buffer reads it. When one
// allocation fails, the buffers already made are released as well.
base::Error Renderer::createFrameBuffers(uint64_t size) {
  for (FrameBuffer& fb : frameBuffers) {
    auto b = CreateBuffer(vk, pd, dev, size, kFrameBufferUsage, kFrameBufferMemory, true);
    if (!b) {
      destroyFrameBuffers();
      return b.error();
    }
    fb.Alloc = *b;
    writeDecodeSet(vk, dev, fb.Set, fb.Alloc.Buffer);
  }
  // Only a starting index, as no frame has been copied yet. After a resize StageFrame fills buffer
  // 0; when the size already fits, its first target is buffer 1.
  latest = 0;
  return {};
}

void Renderer::destroyFrameBuffers() {
  for (FrameBuffer& fb : frameBuffers) DestroyBuffer(vk, dev, fb.Alloc);
  // The marks are indices of buffers that are now gone; left in place they would make
  // waitForReaders wait on behalf of the new ones.
  for (FrameSlot& slot : slots) slot.ReadsBuffer = -1;
  latest = 0;
}

// Both buffers are replaced and the frame last staged is lost, so this waits for the whole device
// and not just for the readers of one buffer.
base::Error Renderer::RecreateBuffers(uint64_t size) {
  if (destroyed) return errDestroyed();
  if (size == 0) return base::NewError("renderer: frame buffer size must not be 0");
  presenter->Wait();
  if (VkResult r = vk.DeviceWaitIdle(dev); r != VK_SUCCESS) return VkError("vkDeviceWaitIdle", r);
  destroyFrameBuffers();
  // frameSize keeps its value on failure; without buffers nothing is drawn from or copied into them.
  if (base::Error err = createFrameBuffers(size)) return err;
  frameSize = size;
  return {};
}

// Waits for the fences of all slots whose last submission draws from this buffer. DrawFrame marks
// a slot only after its submission succeeded, so a fence collected here has work behind it that
// will signal it. Unmarked slots hold -1 and match no buffer.
base::Error Renderer::waitForReaders(uint32_t buffer) {
  std::array<VkFence, kFramesInFlight> readers{};
  uint32_t n = 0;
  for (const FrameSlot& slot : slots) {
    if (slot.ReadsBuffer == int(buffer)) readers[n++] = slot.Done;
  }
  // Vulkan does not accept a wait on zero fences.
  if (n == 0) return {};
  if (VkResult r = vk.WaitForFences(dev, n, readers.data(), VK_TRUE, UINT64_MAX); r != VK_SUCCESS) {
    return VkError("vkWaitForFences", r);
  }
  return {};
}

// Alternates between the two buffers so that the loop can write a frame while the GPU still draws
// the one before. With latest at 0 the copy goes to buffer 1 and latest becomes 1; the next frame
// goes to buffer 0, once the slots reading it are done. DrawFrame follows latest, which moves only
// after a complete copy.
base::Error Renderer::StageFrame(std::span<const uint8_t> payload, uint32_t width, uint32_t height,
                                 uint32_t strideBytes) {
  if (destroyed) return errDestroyed();
  auto required = validateFramePayload(payload.size(), width, height, strideBytes);
  if (!required) return required.error();
  // Sized by the staged stride, the same pitch that DrawFrame passes to the shader, and not by the
  // payload's own stride.
  const uint64_t bufferSize = uint64_t{height} * stagedStrideBytes(strideBytes);
  uint32_t target = 0;
  if (bufferSize == frameSize && frameBuffers[0].Alloc.Buffer) {
    // The other buffer: the frame last staged may still be drawn from the one it is in.
    target = 1 - latest;
    if (base::Error err = waitForReaders(target))
      return base::Wrap(std::move(err), "wait before staging video");
  } else if (base::Error err = RecreateBuffers(bufferSize)) {
    // After a resize target stays 0 and needs no wait for readers, since RecreateBuffers has idled
    // the device.
    return base::Wrap(std::move(err), "resize video buffers");
  }
  // The payload is the writer's shared memory: a file shrunk under it is an error, never a signal.
  // A copy that fails leaves the frame last staged in the other buffer as the one drawn.
  if (base::Error err = copyFrameLines(payload.data(), height, strideBytes,
                                       static_cast<uint8_t*>(frameBuffers[target].Alloc.Mapped)))
    return err;
  latest = target;
  return {};
}

// DrawFrame gets its dimensions separately from StageFrame, so they may not match what the buffer
// holds. With a staged stride of 3840 and a frameSize of 4147200, 1080 lines fit exactly, while
// 1081 need 4151040 and are refused. The UINT32_MAX test keeps the product within 64 bits and
// allows DrawFrame to narrow the pitch to 32 bits.
bool Renderer::videoFits(uint32_t width, uint32_t height, uint32_t strideBytes) const {
  // The shader reads whole groups of every line up to height; never let it read past the buffer.
  return frameBuffers[latest].Alloc.Buffer && width > 0 && height > 0 &&
         strideBytes >= minStrideBytes(width) && stagedStrideBytes(strideBytes) <= UINT32_MAX &&
         uint64_t{height} * stagedStrideBytes(strideBytes) <= frameSize;
}

// The fence must be signalled with no work pending on it, and the presenter must be idle because
// this submits to the queue; DrawFrame has seen to both. Waiting at the end leaves the fence
// signalled again, so the next DrawFrame can start on the same slot as usual.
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

// The presenter is gone after Destroy, and the answer is then zero.
std::chrono::nanoseconds Renderer::LastPresentTime() const {
  return presenter ? presenter->LastPresentTime() : std::chrono::nanoseconds(0);
}

// One turn waits for the last present and for its slot, acquires an image, records and submits the
// pass, then posts the present. Conditions that a rebuild can mend come back as
// ErrSwapchainOutOfDate, others as errors with their cause. nextSlot moves on only after a
// successful submission, so a turn that ends early uses the same slot next time.
base::Error Renderer::DrawFrame(uint32_t width, uint32_t height, uint32_t strideBytes, bool drawVideo) {
  if (destroyed) return errDestroyed();
  if (!swapchain) return ErrSwapchainOutOfDate;  // a failed rebuild is waiting to be retried

  // The previous present must be over before this thread touches the queue or the swapchain; its
  // result decides whether this turn can draw at all.
  presenter->Wait();
  if (VkResult p = presenter->TakeResult(); p != VK_SUCCESS) {
    if (p == VK_ERROR_OUT_OF_DATE_KHR || p == VK_SUBOPTIMAL_KHR) return ErrSwapchainOutOfDate;
    return base::Errorf("present: {}", ResultName(p));
  }

  // This slot's previous frame must be complete before its semaphore is signalled again and its
  // command buffer reset; the fence is reset only once this turn will submit.
  FrameSlot& slot = slots[nextSlot];
  if (VkResult r = vk.WaitForFences(dev, 1, &slot.Done, VK_TRUE, UINT64_MAX); r != VK_SUCCESS) {
    return VkError("vkWaitForFences", r);
  }
  // The fence has signalled, so this slot no longer reads a buffer. The mark is cleared before the
  // fence is reset below; a stale one would make StageFrame wait on a fence that stands for
  // different work.
  slot.ReadsBuffer = -1;
  uint32_t index = 0;
  VkResult acq =
      vk.AcquireNextImageKHR(dev, swapchain, UINT64_MAX, slot.ImageAvailable, VK_NULL_HANDLE, &index);
  // Out of date acquires no image and signals nothing, so there is nothing to undo. Suboptimal is
  // a success code: the image is acquired and the semaphore will be signalled, which is why that
  // branch has to consume the signal.
  if (acq == VK_ERROR_OUT_OF_DATE_KHR) return ErrSwapchainOutOfDate;
  if (acq == VK_SUBOPTIMAL_KHR) {
    if (base::Error err = releaseAcquiredSignal(slot.ImageAvailable, slot.Done)) return err;
    return ErrSwapchainOutOfDate;
  }
  if (acq != VK_SUCCESS) return base::Errorf("acquire: {}", ResultName(acq));
  // The index selects from fbs and renderFinished below, so it is checked before either is read.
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
  pass.RenderPass = renderPass;
  pass.Framebuffer = fbs[index];
  pass.Extent = extent;
  // Without video, or when the dimensions do not fit the buffer, the pass keeps the clearing
  // render pass and sets no decode pipeline; the turn still submits and presents an image.
  const bool video = drawVideo && videoFits(width, height, strideBytes);
  if (video) {
    pass.RenderPass = videoRenderPass;  // no clear: the decode draw covers the window
    pass.Pipeline = decodePipeline;
    pass.Layout = decodeLayout;
    pass.Set = frameBuffers[latest].Set;
    const auto pitch = static_cast<uint32_t>(stagedStrideBytes(strideBytes));  // checked by videoFits
    pass.Push = PushConstants{width, height, pitch, extent.width, extent.height};
  }
  recordFramePass(vk, cmd, pass, ImGuiDraw);
  if (VkResult r = vk.EndCommandBuffer(cmd); r != VK_SUCCESS) return VkError("vkEndCommandBuffer", r);

  // Only colour output waits for the image, so earlier stages may start before it is available.
  // The render pass's external dependency names this same stage and has to change together with
  // it.
  const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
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
  // Marks the buffer as in use until this slot's fence signals, so that StageFrame does not
  // overwrite it during the draw. A turn without video leaves the slot unmarked.
  if (video) slot.ReadsBuffer = int(latest);
  nextSlot = (nextSlot + 1) % kFramesInFlight;

  // Comes last because the presenter's thread may use the queue from here on. The wait at the top
  // of this turn left no job in hand, so Post does not block.
  presenter->Post(PresentJob{swapchain, index, renderFinished[index]});
  return {};
}

}  // namespace lumetta::renderer
