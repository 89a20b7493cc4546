#pragma once
// Everything the window start-up makes, declared before the clean-ups that release it, so each
// start-up step can fill its part and register the clean-up that releases it.
#include <cstdint>
#include <memory>
#include <optional>

#include "app/loop/frame_loop.hpp"
#include "app/startup/playback_threads.hpp"
#include "app/startup/player_playback.hpp"
#include "app/startup/window_startup.hpp"
#include "base/token.hpp"
#include "imgui/context.hpp"
#include "imgui/vulkan_backend.hpp"
#include "renderer/dispatch.hpp"
#include "renderer/renderer.hpp"
#include "sdl/sdl.hpp"

namespace lumetta::app {

struct startupObjects {
  renderer::Dispatch vk;
  sdl::Window* window = nullptr;
  std::unique_ptr<imgui::Context> overlay;
  VkInstance instance = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkPhysicalDevice pd = VK_NULL_HANDLE;
  uint32_t family = 0;
  VkDevice dev = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::unique_ptr<renderer::Renderer> renderer;
  imgui::VulkanBackend backend;
  // The renderer's first frame buffer, until a frame of the planned feed arrives.
  StagedGeometry placeholder{};
  base::Token root;
  std::optional<playerPlayback> playback;
  std::optional<PlaylistRuntime> playlist;
  playbackThreads threads;
};

}  // namespace lumetta::app
