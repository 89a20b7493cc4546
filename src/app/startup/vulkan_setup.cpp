/*
 * Wraps the Vulkan calls that lead from an opened loader to a usable logical device, turning
 * failed result codes into errors. The order is fixed: createVulkanInstance loads the instance
 * entries into the dispatch table, the device and queue family queries call through those, and
 * createLogicalDevice needs a family index found from them and loads the device entries. Handles
 * are returned raw, so the caller owns the instance and the device. Where loading entries fails,
 * the new object is destroyed here, since the caller never sees its handle.
 */
#include "app/startup/vulkan_setup.hpp"

#include "renderer/vk_error.hpp"

namespace lumetta::app {

base::Result<VkInstance> createVulkanInstance(renderer::Dispatch& vk,
                                              const std::vector<std::string>& extensions) {
  // These pointers lead into the caller's strings, which stay unchanged until vkCreateInstance has
  // returned.
  std::vector<const char*> names;
  names.reserve(extensions.size());
  for (const std::string& e : extensions) names.push_back(e.c_str());

  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "Lumetta";
  app.applicationVersion = 0;
  app.pEngineName = "no engine";
  app.engineVersion = 0;
  app.apiVersion = kVulkanApiVersion;

  VkInstanceCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  ci.pApplicationInfo = &app;
  ci.enabledExtensionCount = static_cast<uint32_t>(names.size());
  ci.ppEnabledExtensionNames = names.data();

  // The entry is a function pointer; calling it while null would crash instead of giving an error.
  if (!vk.CreateInstance) return base::Fail(base::NewError("vk: the Vulkan loader is not open"));
  VkInstance instance = VK_NULL_HANDLE;
  if (VkResult r = vk.CreateInstance(&ci, nullptr, &instance); r != VK_SUCCESS) {
    return base::Fail(renderer::VkError("vkCreateInstance", r));
  }
  if (base::Error err = renderer::LoadInstanceEntries(vk, instance)) {
    // The instance already exists at this point. Its destroy entry may be among those that failed
    // to load, hence the test.
    if (vk.DestroyInstance) vk.DestroyInstance(instance, nullptr);
    return base::Fail(err);
  }
  return instance;
}

base::Result<std::vector<VkPhysicalDevice>> enumeratePhysicalDevices(const renderer::Dispatch& vk,
                                                                     VkInstance instance) {
  uint32_t n = 0;
  if (VkResult r = vk.EnumeratePhysicalDevices(instance, &n, nullptr); r != VK_SUCCESS) {
    return base::Fail(renderer::VkError("vkEnumeratePhysicalDevices(count)", r));
  }
  std::vector<VkPhysicalDevice> devices(n);
  // A null array pointer would make the second call another count query, and an empty vector may
  // well give one.
  if (n == 0) return devices;
  VkResult r = vk.EnumeratePhysicalDevices(instance, &n, devices.data());
  // VK_INCOMPLETE means more devices turned up after the count; those that fitted are still valid
  // and are kept.
  if (r != VK_SUCCESS && r != VK_INCOMPLETE)
    return base::Fail(renderer::VkError("vkEnumeratePhysicalDevices(list)", r));
  // The second call sets n to the number written. If the count said 3 and only 2 came back, this
  // drops the null handle at the end.
  devices.resize(n);
  return devices;
}

std::optional<uint32_t> firstGraphicsFamily(std::span<const VkQueueFamilyProperties> families) {
  for (uint32_t i = 0; i < families.size(); ++i) {
    if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) return i;
  }
  // Reached for an empty list too, so callers must handle having no family at all.
  return std::nullopt;
}

std::vector<VkQueueFamilyProperties> queueFamilies(const renderer::Dispatch& vk, VkPhysicalDevice pd) {
  uint32_t n = 0;
  vk.GetPhysicalDeviceQueueFamilyProperties(pd, &n, nullptr);
  std::vector<VkQueueFamilyProperties> families(n);
  vk.GetPhysicalDeviceQueueFamilyProperties(pd, &n, families.data());
  // As with the devices, n is now the number written. This query has no result code, so there is
  // no error to pass on.
  families.resize(n);
  return families;
}

base::Result<VkDevice> createLogicalDevice(renderer::Dispatch& vk, VkPhysicalDevice pd, uint32_t family) {
  // The create info points at this local and at those below, so they must live until
  // vkCreateDevice returns.
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo qi{};
  qi.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  qi.queueFamilyIndex = family;
  qi.queueCount = 1;
  qi.pQueuePriorities = &priority;

  const char* extension = "VK_KHR_swapchain";
  VkDeviceCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  ci.queueCreateInfoCount = 1;
  ci.pQueueCreateInfos = &qi;
  ci.enabledExtensionCount = 1;
  ci.ppEnabledExtensionNames = &extension;

  VkDevice dev = VK_NULL_HANDLE;
  if (VkResult r = vk.CreateDevice(pd, &ci, nullptr, &dev); r != VK_SUCCESS) {
    return base::Fail(renderer::VkError("vkCreateDevice", r));
  }
  if (base::Error err = renderer::LoadDeviceEntries(vk, dev)) {
    // Same clean-up as for the instance: the device exists but its destroy entry may not have been
    // loaded.
    if (vk.DestroyDevice) vk.DestroyDevice(dev, nullptr);
    return base::Fail(err);
  }
  return dev;
}

std::vector<GpuListingEntry> describePhysicalDevices(const renderer::Dispatch& vk,
                                                     const std::vector<VkPhysicalDevice>& devices) {
  std::vector<GpuListingEntry> entries;
  for (VkPhysicalDevice pd : devices) {
    VkPhysicalDeviceProperties props{};
    vk.GetPhysicalDeviceProperties(pd, &props);
    // Nothing is skipped, so entry i describes devices[i] and an index into the listing also picks
    // the device.
    entries.push_back(GpuListingEntry{deviceNameText(props.deviceName, sizeof props.deviceName),
                                      static_cast<uint32_t>(props.deviceType)});
  }
  return entries;
}

}  // namespace lumetta::app
