#pragma once
// The window start-up's steps up to a renderer that can draw: SDL, the window, the overlay's
// context, the Vulkan instance, surface and device, the renderer and the overlay's draw backend.
// Each step registers the clean-up of what it made; a step that returns an error leaves those
// registered so far for the caller to run. Failures SDL or Vulkan cannot recover from end the
// process in the step, with status 1.
#include <cstdint>

#include "app/startup/cleanup_stack.hpp"
#include "app/startup/startup_objects.hpp"
#include "base/error.hpp"

namespace lumetta::app {

// SDL3, found and bound at run time, with audio and video.
base::Error startSdl(CleanupStack& cleanups);
// A Vulkan library of the user's choice (VULKAN_LIBRARY), opened through SDL.
void loadUserVulkanLibrary(CleanupStack& cleanups);
// The window: Vulkan-capable, resizable.
void openWindow(startupObjects& o, CleanupStack& cleanups);
// The overlay's Dear ImGui context with the embedded overlay font.
void createOverlayContext(startupObjects& o, CleanupStack& cleanups);
// Text input, for the overlay's text fields.
void startTextInput(startupObjects& o, CleanupStack& cleanups);
// The Vulkan instance with the extensions the window needs, and the window surface.
void createVulkanSurface(startupObjects& o, CleanupStack& cleanups);
// The device --gpu-id names, its graphics queue family (which must present to the window), and
// the logical device with one graphics queue.
base::Error openGraphicsDevice(startupObjects& o, uint32_t gpuId, CleanupStack& cleanups);
// The renderer and, on its render pass, the overlay's draw backend.
base::Error createRenderer(startupObjects& o, renderer::TileDecode decode, CleanupStack& cleanups);
// A placeholder frame. It only gives the renderer valid buffers: the show-video flag stays clear
// until a frame of the planned feed arrives.
base::Error stagePlaceholderFrame(startupObjects& o);
// The device must be idle before anything on it is destroyed.
void waitForIdleDeviceBeforeRelease(startupObjects& o, CleanupStack& cleanups);

}  // namespace lumetta::app
