#include "app/startup/display_startup.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/core/app_args.hpp"
#include "app/startup/device_listings.hpp"
#include "app/startup/vulkan_setup.hpp"
#include "base/log.hpp"
#include "imgui/overlay_font.hpp"

namespace lumetta::app {

namespace {
// A present that never returned (a hung driver) may still use the device, the surface and the
// instance: they are left to the process's end, so that quitting does not hang or crash on them.
bool presentLeftRunning(const startupObjects& o) {
  return o.renderer && o.renderer->PresentAbandoned();
}

constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 720;

}  // namespace

base::Error startSdl(CleanupStack& cleanups) {
  if (base::Error err = sdl::Load()) return err;
  if (!sdl::Entries().SDL_Init(sdl::kInitAudio | sdl::kInitVideo))
    base::Fatalf("SDL_Init: {}", sdl::GetError());
  cleanups.Push("SDL_Quit", [] { sdl::Quit(); });
  return {};
}

void loadUserVulkanLibrary(CleanupStack& cleanups) {
  if (const char* lib = std::getenv("VULKAN_LIBRARY"); lib != nullptr && *lib != '\0') {
    if (!sdl::VulkanLoadLibrary(lib)) base::Fatalf("SDL_Vulkan_LoadLibrary: {}", sdl::GetError());
    cleanups.Push("SDL_Vulkan_UnloadLibrary", [] { sdl::VulkanUnloadLibrary(); });
  }
}

void openWindow(startupObjects& o, CleanupStack& cleanups) {
  o.window = sdl::CreateWindow(fmt::format("{} {}", kAppName, kAppVersion), kWindowWidth, kWindowHeight,
                               sdl::kWindowVulkan | sdl::kWindowResizable);
  if (o.window == nullptr) base::Fatalf("SDL_CreateWindow: {}", sdl::GetError());
  cleanups.Push("SDL_DestroyWindow", [&o] { sdl::DestroyWindow(o.window); });
}

void createOverlayContext(startupObjects& o, CleanupStack& cleanups) {
  o.overlay = std::make_unique<imgui::Context>(imgui::Context::New());
  cleanups.Push("destroy ImGui context", [&o] { o.overlay->Destroy(); });

  // The font bytes are static data of the program: fixed in memory for its whole life, and
  // never released, so the atlas can read them until the context is gone.
  if (imgui::AddOverlayFont(o.overlay->IO()) == nullptr) base::Fatalf("failed to load ImGui font");
}

void startTextInput(startupObjects& o, CleanupStack& cleanups) {
  sdl::Entries().SDL_StartTextInput(o.window);
  cleanups.Push("SDL_StopTextInput", [&o] { sdl::StopTextInput(o.window); });
}

void createVulkanSurface(startupObjects& o, CleanupStack& cleanups) {
  // The instance extensions the window needs, plus debug utils.
  std::vector<std::string> extensions = sdl::VulkanGetInstanceExtensions();
  if (extensions.empty()) base::Fatalf("sdlVulkanGetInstanceExtensions is 0");
  extensions.emplace_back(kDebugUtilsExtension);

  auto instance = createVulkanInstance(o.vk, extensions);
  if (!instance) base::Fatalf("{}", instance.error().Text());
  o.instance = *instance;
  cleanups.Push("vkDestroyInstance", [&o] {
    if (!presentLeftRunning(o)) o.vk.DestroyInstance(o.instance, nullptr);
  });

  if (!sdl::Entries().SDL_Vulkan_CreateSurface(o.window, o.instance, nullptr, &o.surface)) {
    base::Fatalf("SDL_Vulkan_CreateSurface: {}", sdl::GetError());
  }
  cleanups.Push("vkDestroySurfaceKHR", [&o] {
    if (o.surface != VK_NULL_HANDLE && !presentLeftRunning(o))
      o.vk.DestroySurfaceKHR(o.instance, o.surface, nullptr);
  });
}

base::Error openGraphicsDevice(startupObjects& o, uint32_t gpuId, CleanupStack& cleanups) {
  auto devices = enumeratePhysicalDevices(o.vk, o.instance);
  if (!devices || devices->empty()) return base::NewError("No Vulkan devices");

  // By its --list-gpu index (0, the first, by default).
  const std::vector<GpuListingEntry> entries = describePhysicalDevices(o.vk, *devices);
  auto chosen = chooseGpu(gpuId, entries);
  if (!chosen) return chosen.error();
  o.pd = (*devices)[*chosen];
  const std::vector<VkQueueFamilyProperties> families = queueFamilies(o.vk, o.pd);
  const std::optional<uint32_t> family = firstGraphicsFamily(families);
  if (!family) return base::NewError("vk: no graphics queue family");
  o.family = *family;

  VkBool32 canPresent = VK_FALSE;
  if (o.vk.GetPhysicalDeviceSurfaceSupportKHR(o.pd, o.family, o.surface, &canPresent) != VK_SUCCESS ||
      canPresent != VK_TRUE) {
    base::Fatalf("graphics queue cannot present");
  }

  auto dev = createLogicalDevice(o.vk, o.pd, o.family);
  if (!dev) return dev.error();
  o.dev = *dev;
  o.vk.GetDeviceQueue(o.dev, o.family, 0, &o.queue);
  cleanups.Push("vkDestroyDevice", [&o] {
    if (!presentLeftRunning(o)) o.vk.DestroyDevice(o.dev, nullptr);
  });
  return {};
}

base::Error createRenderer(startupObjects& o, renderer::TileDecode decode, CleanupStack& cleanups) {
  // The first frame buffer holds one 16-byte v210 group: the decoder reads whole groups, so a 1x1
  // frame needs a 16-byte stride.
  auto ren = renderer::New(o.vk, o.pd, o.dev, o.queue, o.surface, o.window, o.family, o.placeholder.Width,
                           o.placeholder.Height, o.placeholder.Stride, renderer::RendererOptions{decode});
  if (!ren) return ren.error();
  o.renderer = std::move(*ren);
  cleanups.Push("destroy renderer", [&o] { o.renderer->Destroy(); });

  auto backend =
      imgui::NewVulkanBackend(o.vk, o.pd, o.dev, o.queue, o.renderer->CmdPool(), o.renderer->RenderPass());
  if (!backend) return backend.error();
  o.backend = std::move(*backend);
  cleanups.Push("destroy ImGui Vulkan backend", [&o] {
    if (!presentLeftRunning(o)) o.backend.Destroy();
  });

  // The renderer records the last finished overlay frame after the video.
  o.renderer->ImGuiDraw = [&o](VkCommandBuffer cmd) { o.backend.RecordDraw(cmd, o.overlay->LastDrawData()); };
  return {};
}

base::Error stagePlaceholderFrame(startupObjects& o) {
  std::vector<uint8_t> bytes(o.placeholder.Stride, 0);
  bytes[3] = 0xFF;
  return o.renderer->StageFrame(bytes, o.placeholder.Width, o.placeholder.Height, o.placeholder.Stride);
}

void waitForIdleDeviceBeforeRelease(startupObjects& o, CleanupStack& cleanups) {
  // The renderer's present thread may still hold the last frame's present: it goes first.
  cleanups.Push("vkDeviceWaitIdle", [&o] {
    if (o.renderer) (void)o.renderer->WaitIdle();
    if (!presentLeftRunning(o)) o.vk.DeviceWaitIdle(o.dev);
  });
}

}  // namespace lumetta::app
