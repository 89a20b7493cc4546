#pragma once
// The Vulkan presentation core and the v210 draw: one window's swapchain with its views, a depth
// image, the colour+depth render pass, one framebuffer per image, and two frames in flight, each
// with its own command buffer, acquisition semaphore and fence. The window shows up to kMaxTiles
// pictures (tiles.hpp); the single-flow window is tile 0 filling the window. Each tile is staged
// into one of its two host-visible, mapped buffers: a new frame goes into the buffer no frame in
// flight reads. Presentation runs on the renderer's present thread (see presenter.hpp), so a draw
// returns once the frame is submitted.
//
// Two ways to decode, behind the same calls (TileDecode):
// - Shader (real GPUs): the buffer holds the frame's lines (only those its picture samples when it
//   is shown smaller) and the decode fragment shader reads it directly, one draw per picture.
// - Cpu (CPU Vulkan devices such as lavapipe, where every shader pass costs the same cores): the
//   frame is decoded on the CPU straight from its payload at its picture's size (cpu_decode.hpp)
//   and the pictures are copied into the swapchain image; the overlay is drawn on top.
//
// Thread: every operation runs on the frame loop's thread (the main thread). The present thread
// only calls vkQueuePresentKHR, and only while the frame loop's thread stays off the queue and the
// swapchain: every operation that touches them waits for the present in hand first.
//
// Typical use by the frame loop:
//   auto r = renderer::New(vk, pd, dev, queue, surface, window, family, 1, 1, 16);
//   r->StageFrame(placeholder, 1, 1, 16);              // 16 bytes: one v210 group, never shown
//   r->ImGuiDraw = [&](VkCommandBuffer cmd) { backend.RecordDraw(cmd, ...); };
//   r->StageTile(i, payload, w, h, stride, picture);   // when tile i has a frame (see tiles.hpp)
//   err = r->DrawTiles(views);                          // each turn that redraws
//   (StageFrame/DrawFrame: the same for tile 0 filling the window)
//   if (base::Is(err, renderer::ErrSwapchainOutOfDate)) err = r->RecreateSwapchain();
//   if (base::Is(err, renderer::ErrWindowMinimized)) { /* retry the rebuild next turn */ }
//   ... r->WaitIdle(); r->Destroy(); then destroy the device.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "renderer/cpu_decode.hpp"
#include "renderer/decode.hpp"
#include "renderer/dispatch.hpp"
#include "renderer/frame.hpp"
#include "renderer/memory.hpp"
#include "renderer/presenter.hpp"
#include "renderer/tiles.hpp"
#include "sdl/sdl.hpp"

namespace lumetta::renderer {

// "window minimized": the window's pixel size (after clamping to the surface) has a zero side.
// The swapchain cannot be built now; retry later.
extern const base::Error ErrWindowMinimized;
// "swapchain out of date": DrawFrame needs RecreateSwapchain before the next frame.
extern const base::Error ErrSwapchainOutOfDate;

class Renderer;

// How pictures are decoded. Auto: on the CPU when the device is a CPU (VK_PHYSICAL_DEVICE_TYPE_CPU)
// and the CPU decode can write the swapchain's format and copy into its images; else the shader.
enum class TileDecode { Auto, Shader, Cpu };
// "auto", "shader", "cpu"; none for another text.
std::optional<TileDecode> ParseTileDecode(std::string_view text);
const char* TileDecodeName(TileDecode d);

struct RendererOptions {
  // Cpu on a surface whose format or images the CPU decode cannot serve fails New.
  TileDecode Decode = TileDecode::Auto;
};

// Creates the renderer for a window surface. The caller has created the device with
// VK_KHR_swapchain and one queue of queueFamily, which supports graphics and presentation to surf,
// and loaded all entries of vk for that device; the SDL binding is loaded. width, height and
// strideBytes give the first frame buffer (height * strideBytes bytes; width does not enter).
// Staged frames must hold whole 16-byte groups per line, so a 1x1 placeholder needs stride 16.
// On failure everything made so far is released and no renderer is returned.
base::Result<std::unique_ptr<Renderer>> New(const Dispatch& vk, VkPhysicalDevice pd, VkDevice dev,
                                            VkQueue queue, VkSurfaceKHR surf, sdl::Window* window,
                                            uint32_t queueFamily, uint32_t width, uint32_t height,
                                            uint32_t strideBytes, RendererOptions options = {});

class Renderer {
 public:
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  // Runs Destroy when it has not run yet; the device must still exist then.
  ~Renderer();

  // Rebuilds everything that depends on the window size: waits for the present in hand and for
  // the device to be idle, releases the swapchain objects and builds them at the current pixel
  // size. ErrWindowMinimized (or any other failure) leaves the renderer without a swapchain; call
  // again later. The frame buffers, pipelines, command buffers and synchronisation objects are
  // kept. A present that failed with an error other than an out-of-date or suboptimal swapchain
  // is returned as "present: %v" (nothing is rebuilt then).
  [[nodiscard]] base::Error RecreateSwapchain();

  // Waits for the present in hand (at most kPresentEndWait, else ErrPresentBusy and PresentAbandoned:
  // the device must not be waited for either, as the present holds its queue), then for the device
  // to be idle. Called at the end only.
  // Whatever the present returned is still reported by the next DrawFrame.
  [[nodiscard]] base::Error WaitIdle();

  // Waits for the present in hand and for the device to be idle, ends the present thread, then
  // releases every object the renderer made (not the five handles it was given). Safe after a
  // failed rebuild; runs once, later calls do nothing. A present that has not returned within
  // kPresentEndWait keeps everything it may touch: nothing is released, and PresentAbandoned says
  // so, so the caller keeps the device, surface and window as well.
  void Destroy();
  bool PresentAbandoned() const { return presentAbandoned; }

  // Copies one v210 frame after validateFramePayload into the frame buffer that no frame in flight
  // reads, waiting for the frame that read it last, or re-creates both buffers when the frame's
  // size differs. The payload is not referenced after the call. Errors: the validation error;
  // "wait before staging video: %w"; "resize video buffers: %w". On error the frame last staged
  // stays the one drawn (after a failed re-creation there is none).
  [[nodiscard]] base::Error StageFrame(std::span<const uint8_t> payload, uint32_t width, uint32_t height,
                                       uint32_t strideBytes);

  // Stages one v210 frame of tile (below kMaxTiles) for a picture of picture's size (its place
  // does not matter here): validated as StageFrame does, then copied (shader: the lines the
  // picture samples, or every line when the picture is empty or not smaller) or decoded (CPU: at
  // the picture's size) into the tile's buffer that no frame in flight reads, waiting for the
  // frame that read it last; a new size re-creates the tile's two buffers. The payload is not
  // referenced after the call. The same errors as StageFrame, and "renderer: tile %d of %d" for a
  // tile out of range. On error the tile keeps the picture it had, except after a new size: its
  // buffers were re-created before the copy failed, so it shows nothing until a frame stages.
  [[nodiscard]] base::Error StageTile(uint32_t tile, std::span<const uint8_t> payload, uint32_t width,
                                      uint32_t height, uint32_t strideBytes, PixelRect picture);
  // Releases a tile's buffers (a tile left the grid) after the device is idle; tile 0 keeps its
  // buffers, as the window's first tile always has them. Out-of-range tiles are ignored.
  void DropTile(uint32_t tile);

  // Replaces both frame buffers with buffers of `size` bytes (host-visible, coherent, mapped) and
  // points their decode sets at them. Waits for the device to be idle first. On failure neither
  // buffer is left.
  [[nodiscard]] base::Error RecreateBuffers(uint64_t size);

  // Draws one frame and hands it to the present thread: the clear colour, the staged video (when
  // drawVideo is set and the geometry fits the frame buffer) fitted into the window, then
  // ImGuiDraw. The geometry is that of the frame last staged. It first waits for the previous
  // present and reports its result: ErrSwapchainOutOfDate when the swapchain must be rebuilt,
  // "present: %v" for other failures; nothing is drawn then. The same for this turn's
  // acquisition ("acquire: %v"), and other Vulkan failures as "<function>: <result>". Allocates
  // nothing.
  [[nodiscard]] base::Error DrawFrame(uint32_t width, uint32_t height, uint32_t strideBytes, bool drawVideo);

  // Draws one frame of tiles and hands it to the present thread: the clear colour, then for each
  // view with Show set whose tile holds a picture, its cell in black and its picture in the
  // view's Picture rectangle (a picture staged for another size is shown scaled to it), then
  // ImGuiDraw. Rectangles are clipped to the window. Results and waits as DrawFrame; allocates
  // nothing unless a picture must be re-sized for the CPU decode. ErrPresentBusy, with nothing
  // drawn, when the previous present has not returned within kPresentTurnWait: try again next turn.
  [[nodiscard]] base::Error DrawTiles(std::span<const TileView> views);
  // The decode in use (never Auto).
  TileDecode Decode() const { return cpuDecode ? TileDecode::Cpu : TileDecode::Shader; }
  // Bytes of each of the tile's two buffers; 0 when it has none.
  uint64_t TileBufferSize(uint32_t tile) const { return tile < kMaxTiles ? tiles[tile].Size : 0; }
  // How long the last finished present took after DrawFrame handed it over (Presenter::LastPresentTime).
  std::chrono::nanoseconds LastPresentTime() const;

  // Set by the caller after New: records the overlay into the frame's command buffer, inside the
  // render pass after the video draw, with viewport 0 and scissor 0 set to the full extent. It may
  // bind its own pipeline and change the scissor. A command buffer is recorded again only after
  // its previous submission has completed, so what the overlay wrote for it is free again then.
  std::function<void(VkCommandBuffer)> ImGuiDraw;

  static constexpr uint32_t kFramesInFlight = 2;

  VkExtent2D Extent() const { return extent; }       // current swapchain extent in pixels
  VkCommandPool CmdPool() const { return cmdPool; }  // for NewVulkanBackend
  VkRenderPass RenderPass() const { return renderPass; }
  uint64_t FrameSize() const { return frameSize; }  // bytes of each of tile 0's frame buffers
  // The mapping of tile 0's buffer that holds the frame last staged; null when there is none.
  void* StagingMapped() const { return tiles[0].Buffers[tiles[0].Latest].Alloc.Mapped; }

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
                                                     uint32_t, RendererOptions);
  explicit Renderer(const Dispatch& dispatch) : vk(dispatch) {}

  base::Error createSwapchain();
  base::Error buildSwapchain();  // createSwapchain's steps; the caller cleans up on failure
  void destroySwapchain();
  void destroyPreSwapchain();
  void destroyAll();
  base::Error releaseAcquiredSignal(VkSemaphore acquired, VkFence fence);
  base::Error createTileBuffers(uint32_t tile, uint64_t size);
  void destroyTileBuffers(uint32_t tile);
  base::Error recreateTileBuffers(uint32_t tile, uint64_t size);
  base::Error ensureTileSets(uint32_t tile);
  base::Error waitForReaders(uint32_t tile, uint32_t buffer);
  base::Error resizeCpuPicture(uint32_t tile, uint32_t picW, uint32_t picH);
  // A frame's geometry as DrawFrame's caller gives it.
  struct FrameGeometry {
    uint32_t Width = 0, Height = 0, StrideBytes = 0;
  };
  // tile0Geometry: draw tile 0 with this geometry (when it fits its buffer) instead of its own.
  base::Error drawViews(std::span<const TileView> views, const FrameGeometry* tile0Geometry);
  void recordPictureCopies(VkCommandBuffer cmd, std::span<const TileView> views, VkImage image);
  VkResult present(const PresentJob& job) const;

  // What one frame in flight owns. The fence is created signalled.
  struct FrameSlot {
    VkCommandBuffer Cmd = VK_NULL_HANDLE;
    VkSemaphore ImageAvailable = VK_NULL_HANDLE;
    VkFence Done = VK_NULL_HANDLE;
    // Per tile, the buffer the slot's last submission reads, or -1.
    std::array<int8_t, kMaxTiles> Reads{};
  };
  // One of a tile's two buffers and what it holds.
  struct TileBuffer {
    BufferAllocation Alloc;
    VkDescriptorPool Pool = VK_NULL_HANDLE;  // shader decode: the set that points at Alloc
    VkDescriptorSet Set = VK_NULL_HANDLE;    // freed with the pool
    bool Holds = false;                      // a frame was staged into it
    uint32_t Width = 0, Height = 0;          // the frame's
    uint32_t Rows = 0;                       // shader decode: lines held
    uint64_t Pitch = 0;                      // and their pitch
    uint32_t PicW = 0, PicH = 0;             // CPU decode: the decoded picture's size
  };
  struct TileStaging {
    std::array<TileBuffer, 2> Buffers{};
    uint32_t Latest = 0;  // the buffer holding the frame last staged
    uint64_t Size = 0;    // bytes of each buffer; 0: none
    CpuPictureDecoder Decoder;
  };

  const Dispatch vk;
  bool destroyed = false;
  bool presentAbandoned = false;  // Destroy left a present that never returned to its thread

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
  std::array<FrameSlot, kFramesInFlight> slots{};
  uint32_t nextSlot = 0;
  std::array<TileStaging, kMaxTiles> tiles{};
  uint64_t frameSize = 0;  // tile 0's buffer size as RecreateBuffers last set it
  bool cpuDecode = false;
  PackedFormat packedFormat = PackedFormat::Bgra8;  // with cpuDecode
  VkRenderPass copiedRenderPass = VK_NULL_HANDLE;   // with cpuDecode: keeps the copied pictures
  // Scratch of one draw, reserved once.
  std::vector<BackgroundRect> background;
  std::vector<PictureDraw> pictures;
  std::array<bool, kMaxTiles> drawn{};  // per view
  VkShaderModule vertMod = VK_NULL_HANDLE;
  VkShaderModule fragMod = VK_NULL_HANDLE;
  VkDescriptorSetLayout decodeDSL = VK_NULL_HANDLE;
  VkPipelineLayout decodeLayout = VK_NULL_HANDLE;
  VkPipeline decodePipeline = VK_NULL_HANDLE;
  VkExtent2D extent{};
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  std::vector<VkImage> swapImages;  // owned by the swapchain
  std::vector<VkImageView> swapViews;
  ImageAllocation depthImg;
  VkImageView depthView = VK_NULL_HANDLE;
  std::vector<VkFramebuffer> fbs;  // one per swapchain image, same order
  // One per swapchain image: an image is acquired again only after its present has waited on it.
  std::vector<VkSemaphore> renderFinished;
  std::unique_ptr<Presenter> presenter;
};

}  // namespace lumetta::renderer
