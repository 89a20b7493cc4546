#pragma once
// A Dispatch wrapper for tests: records every object created and destroyed (catching leaks,
// double or unknown destroys, and the destruction order), fails chosen calls on demand, and can
// alter what the surface reports or what acquisition and presentation return. The books are kept
// under a lock: the renderer presents from a thread of its own. The overrides below are read
// without one; change them only while no present is in hand (after Renderer::WaitIdle).
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "renderer/dispatch.hpp"

namespace lumetta::renderer::testing {

class VkTracker {
 public:
  explicit VkTracker(const Dispatch& real);  // one tracker at a time
  ~VkTracker();
  VkTracker(const VkTracker&) = delete;
  VkTracker& operator=(const VkTracker&) = delete;

  // The dispatch to hand to the code under test.
  const Dispatch& Wrapped() const { return wrapped_; }

  // The nth call (1-based, counted from now) of `function` ("vkCreateFramebuffer") returns
  // `result` without reaching the driver.
  void FailCall(const std::string& function, int nth, VkResult result = VK_ERROR_OUT_OF_DEVICE_MEMORY);
  // Calls made so far, by function name.
  int Calls(const std::string& function) const;

  // Objects alive now, all kinds or one kind ("Framebuffer", "ImageView", "Swapchain", ...).
  size_t Live() const;
  size_t Live(const std::string& kind) const;
  // Created so far, by kind.
  int Created(const std::string& kind) const;
  // Destroys in order, as "Kind#n" with n the object's creation number within its kind (from 1).
  // Objects are destroyed on the test's thread only, so these are read without the lock.
  const std::vector<std::string>& Destroys() const { return destroys_; }
  void ClearDestroys() { destroys_.clear(); }
  // Destroys of unknown or already destroyed handles, and destroys of null handles.
  const std::vector<std::string>& Problems() const { return problems_; }

  // Surface overrides.
  std::function<void(VkSurfaceCapabilitiesKHR&)> EditCaps;
  std::optional<std::vector<VkSurfaceFormatKHR>> Formats;
  std::optional<std::vector<VkPresentModeKHR>> PresentModes;
  // Acquisition: with AcquireFake set, the driver is not called and this result is returned.
  std::optional<VkResult> AcquireFake;
  // Maps the driver's acquisition / presentation result (the call itself still happens).
  std::function<VkResult(VkResult)> AcquireResult;
  std::function<VkResult(VkResult)> PresentResult;

  // Internal, used by the wrappers.
  const Dispatch& real() const { return real_; }
  std::optional<VkResult> enter(const char* function);
  void created(const char* kind, uint64_t handle);
  void destroyed(const char* kind, uint64_t handle);

 private:
  Dispatch real_;
  Dispatch wrapped_;
  mutable std::mutex mu_;
  std::map<std::string, int> calls_;
  std::map<std::string, std::vector<std::pair<int, VkResult>>> failAt_;  // call number -> result
  std::map<std::string, int> createdCount_;
  std::map<std::pair<std::string, uint64_t>, int> live_;  // -> creation number
  std::vector<std::string> destroys_;
  std::vector<std::string> problems_;
};

}  // namespace lumetta::renderer::testing
