#pragma once
// The Vulkan presentation core and the v210 draw: one window's swapchain with its views, a depth
// image, the colour+depth render pass, one framebuffer per image, one command pool with one
// primary command buffer, and one frame in flight. Frames are staged into a host-visible, mapped
// buffer that the decode shader reads directly.
//
// Thread: every operation runs on the frame loop's thread (the main thread); there are no locks.
//
// Typical use by the frame loop:
//   auto r = renderer::New(vk, pd, dev, queue, surface, window, family, 1, 1, 16);
//   r->StageFrame(placeholder, 1, 1, 16);              // 16 bytes: one v210 group, never shown
//   r->ImGuiDraw = [&](VkCommandBuffer cmd) { backend.RecordDraw(cmd, ...); };
//   r->StageFrame(payload, w, h, stride);               // when a frame arrives
//   err = r->DrawFrame(w, h, stride, showVideo);        // each turn that redraws
//   if (base::Is(err, renderer::ErrSwapchainOutOfDate)) err = r->RecreateSwapchain();
//   if (base::Is(err, renderer::ErrWindowMinimized)) { /* retry the rebuild next turn */ }
//   ... r->Destroy(); then destroy the device.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "renderer/dispatch.hpp"
#include "renderer/frame.hpp"
#include "renderer/memory.hpp"
#include "sdl/sdl.hpp"

namespace lumetta::renderer {

// "window minimized": the window's pixel size (after clamping to the surface) has a zero side.
// The swapchain cannot be built now; retry later.
extern const base::Error ErrWindowMinimized;
// "swapchain out of date": DrawFrame needs RecreateSwapchain before the next frame.
extern const base::Error ErrSwapchainOutOfDate;

class Renderer;

// Creates the renderer for a window surface. The caller has created the device with
// VK_KHR_swapchain and one queue of queueFamily, which supports graphics and presentation to surf,
// and loaded all entries of vk for that device; the SDL binding is loaded. width, height and
// strideBytes give the first frame buffer (height * strideBytes bytes; width does not enter).
// Staged frames must hold whole 16-byte groups per line, so a 1x1 placeholder needs stride 16.
// On failure everything made so far is released and no renderer is returned.
base::Result<std::unique_ptr<Renderer>> New(const Dispatch& vk, VkPhysicalDevice pd, VkDevice dev,
                                            VkQueue queue, VkSurfaceKHR surf, sdl::Window* window,
                                            uint32_t queueFamily, uint32_t width, uint32_t height,
                                            uint32_t strideBytes);

class Renderer {
 public:
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  // Runs Destroy when it has not run yet; the device must still exist then.
  ~Renderer();

  // Rebuilds everything that depends on the window size: waits for the device to be idle, releases
  // the swapchain objects and builds them at the current pixel size. ErrWindowMinimized (or any
  // other failure) leaves the renderer without a swapchain; call again later. The frame buffer,
  // pipelines, command buffer and synchronisation objects are kept.
  [[nodiscard]] base::Error RecreateSwapchain();

  // Waits for the device to be idle, then releases every object the renderer made (not the five
  // handles it was given). Safe after a failed rebuild; runs once, later calls do nothing.
  void Destroy();

  // Copies one v210 frame into the frame buffer after validateFramePayload, re-creating the buffer
  // when the frame's size differs, else waiting until the GPU no longer reads it. The payload is
  // not referenced after the call. Errors: the validation error; "wait before staging video: %w";
  // "resize video buffers: %w". On error the frame buffer keeps its previous contents (or, after a
  // failed re-creation, is empty).
  [[nodiscard]] base::Error StageFrame(std::span<const uint8_t> payload, uint32_t width, uint32_t height,
                                       uint32_t strideBytes);

  // Replaces the frame buffer with one of `size` bytes (host-visible, coherent, mapped) and points
  // the decode set at it. Waits for the device to be idle first.
  [[nodiscard]] base::Error RecreateBuffers(uint64_t size);

  // Draws and presents one frame: the clear colour, the staged video (when drawVideo is set and
  // the geometry fits the frame buffer) fitted into the window, then ImGuiDraw. The geometry is
  // that of the frame last staged. Returns ErrSwapchainOutOfDate when the swapchain must be
  // rebuilt (nothing is drawn then), "acquire: %v" / "present: %v" for other results of those
  // calls, and other Vulkan failures as "<function>: <result>". Allocates nothing.
  [[nodiscard]] base::Error DrawFrame(uint32_t width, uint32_t height, uint32_t strideBytes, bool drawVideo);

  // Set by the caller after New: records the overlay into the frame's command buffer, inside the
  // render pass after the video draw, with viewport 0 and scissor 0 set to the full extent. It may
  // bind its own pipeline and change the scissor.
  std::function<void(VkCommandBuffer)> ImGuiDraw;

  VkExtent2D Extent() const { return extent; }       // current swapchain extent in pixels
  VkCommandPool CmdPool() const { return cmdPool; }  // for NewVulkanBackend
  VkRenderPass RenderPass() const { return renderPass; }
  uint64_t FrameSize() const { return frameSize; }  // bytes of the frame buffer
  void* StagingMapped() const { return staging.Mapped; }

  // The given handles and the choices made for the surface.
  const Dispatch& Vk() const { return vk; }
  VkPhysicalDevice PhysicalDevice() const { return pd; }
  VkDevice Device() const { return dev; }
  VkQueue Queue() const { return queue; }
  VkFormat Format() const { return format; }
  VkColorSpaceKHR ColorSpace() const { return static_cast<VkColorSpaceKHR>(colorSpace); }
  VkPresentModeKHR PresentMode() const { return presentMode; }
  bool HasSwapchain() const { return swapchain != VK_NULL_HANDLE; }
  size_t SwapchainImageCount() const { return swapImages.size(); }

 private:
  friend base::Result<std::unique_ptr<Renderer>> New(const Dispatch&, VkPhysicalDevice, VkDevice, VkQueue,
                                                     VkSurfaceKHR, sdl::Window*, uint32_t, uint32_t, uint32_t,
                                                     uint32_t);
  explicit Renderer(const Dispatch& dispatch) : vk(dispatch) {}

  base::Error createSwapchain();
  base::Error buildSwapchain();  // createSwapchain's steps; the caller cleans up on failure
  void destroySwapchain();
  void destroyPreSwapchain();
  void destroyAll();
  bool videoFits(uint32_t width, uint32_t height, uint32_t strideBytes) const;
  base::Error releaseAcquiredSignal();

  const Dispatch vk;
  bool destroyed = false;

  // Given to New; never destroyed here.
  VkPhysicalDevice pd = VK_NULL_HANDLE;
  VkDevice dev = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkSurfaceKHR surf = VK_NULL_HANDLE;
  sdl::Window* window = nullptr;

  VkFormat format = VK_FORMAT_UNDEFINED;
  uint32_t colorSpace = 0;
  VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
  VkRenderPass renderPass = VK_NULL_HANDLE;       // clears the colour: frames without video
  VkRenderPass videoRenderPass = VK_NULL_HANDLE;  // compatible; the decode draw writes every pixel
  VkCommandPool cmdPool = VK_NULL_HANDLE;
  std::vector<VkCommandBuffer> commands;  // exactly one, reused every frame
  BufferAllocation staging;               // the frame buffer
  uint64_t frameSize = 0;
  VkShaderModule vertMod = VK_NULL_HANDLE;
  VkShaderModule fragMod = VK_NULL_HANDLE;
  VkDescriptorSetLayout decodeDSL = VK_NULL_HANDLE;
  VkPipelineLayout decodeLayout = VK_NULL_HANDLE;
  VkPipeline decodePipeline = VK_NULL_HANDLE;
  VkDescriptorPool descPool = VK_NULL_HANDLE;
  VkDescriptorSet decodeSet = VK_NULL_HANDLE;
  VkExtent2D extent{};
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  std::vector<VkImage> swapImages;  // owned by the swapchain
  std::vector<VkImageView> swapViews;
  ImageAllocation depthImg;
  VkImageView depthView = VK_NULL_HANDLE;
  std::vector<VkFramebuffer> fbs;  // one per swapchain image, same order
  VkSemaphore imageAvailable = VK_NULL_HANDLE;
  VkSemaphore renderFinished = VK_NULL_HANDLE;
  VkFence inFlight = VK_NULL_HANDLE;  // created signalled
};

}  // namespace lumetta::renderer
