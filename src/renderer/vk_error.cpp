/*
 * Turns a VkResult into text and, for anything but success, into an error that carries the name of
 * the failed call. VkError builds its message from ResultName, so a code without a case still
 * yields a readable number.
 */
#include "renderer/vk_error.hpp"

#include <fmt/format.h>

namespace lumetta::renderer {

std::string ResultName(VkResult r) {
  switch (r) {
    case VK_SUCCESS:
      return "VK_SUCCESS";
    case VK_NOT_READY:
      return "VK_NOT_READY";
    case VK_TIMEOUT:
      return "VK_TIMEOUT";
    case VK_INCOMPLETE:
      return "VK_INCOMPLETE";
    case VK_SUBOPTIMAL_KHR:
      return "VK_SUBOPTIMAL_KHR";
    case VK_ERROR_OUT_OF_DATE_KHR:
      return "VK_ERROR_OUT_OF_DATE_KHR";
    case VK_ERROR_INCOMPATIBLE_DRIVER:
      return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_FEATURE_NOT_PRESENT:
      return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT:
      return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_DEVICE_LOST:
      return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_INITIALIZATION_FAILED:
      return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
      return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_OUT_OF_HOST_MEMORY:
      return "VK_ERROR_OUT_OF_HOST_MEMORY";
    default:
      return fmt::format("VkResult({})", static_cast<int>(r));
  }
}

base::Error VkError(const char* function, VkResult r) {
  // Only VK_SUCCESS counts as success. Non-negative status codes such as VK_SUBOPTIMAL_KHR or
  // VK_TIMEOUT become errors too, so a caller that tolerates them has to test the result before
  // calling this.
  if (r == VK_SUCCESS) return {};
  return base::Errorf("{}: {}", function, ResultName(r));
}

}  // namespace lumetta::renderer
