#pragma once
// A Vulkan instance and device for tests: the loader opened at run time, the first physical device
// with a graphics queue (that can present to a surface, when one is given), VK_KHR_swapchain on.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "renderer/dispatch.hpp"

namespace lumetta::renderer::testing {

// Pins Mesa's lavapipe (when installed and nothing else was chosen), so results do not depend on
// which other drivers are present.
void PinLavapipe();

class GpuContext {
 public:
  // Opens the loader and creates an instance with these extensions (API 1.3). With `validate`,
  // when the Khronos validation layer is installed it is enabled and its errors are collected.
  static base::Result<std::unique_ptr<GpuContext>> Create(const std::vector<std::string>& instanceExtensions,
                                                          bool validate = true);
  // Creates the device; with a surface, the queue family must be able to present to it. The
  // context takes ownership of the surface.
  base::Error CreateDevice(VkSurfaceKHR surface = VK_NULL_HANDLE);
  ~GpuContext();

  bool Validating() const { return messenger != VK_NULL_HANDLE; }
  // Validation errors reported so far (empty without the layer).
  std::vector<std::string> ValidationErrors();
  void ClearValidationErrors();

  Dispatch vk;
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice pd = VK_NULL_HANDLE;
  VkDevice dev = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t family = 0;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;

  std::mutex mu;
  std::vector<std::string> errors;  // guarded by mu: the layer may report from driver threads
};

}  // namespace lumetta::renderer::testing
