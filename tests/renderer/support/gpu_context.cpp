/*
 * Builds the Vulkan objects a renderer test needs and takes them down again. Create opens the
 * loader, makes the instance and, if the validation layer is present, attaches a messenger that
 * feeds errors into a list guarded by a mutex. CreateDevice must follow before anything uses the
 * device or queue. The destructor copes with a context that stopped partway, so an early error
 * return leaks no instance.
 */
#include "support/gpu_context.hpp"

#include <cstdlib>
#include <filesystem>

#include "renderer/vk_error.hpp"

namespace lumetta::renderer::testing {

// The final 0 keeps a value already in the environment. Call this before the instance is created,
// because the loader reads the variable when it looks for drivers.
void PinLavapipe() {
  const char* lvp = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
  if (std::filesystem::exists(lvp)) setenv("VK_ICD_FILENAMES", lvp, 0);
}

namespace {

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

bool hasLayer(const Dispatch& vk, const char* name) {
  uint32_t n = 0;
  // The first call only fetches the count; the second fills the array sized from it.
  vk.EnumerateInstanceLayerProperties(&n, nullptr);
  std::vector<VkLayerProperties> layers(n);
  vk.EnumerateInstanceLayerProperties(&n, layers.data());
  for (const auto& l : layers) {
    if (std::string(l.layerName) == name) return true;
  }
  return false;
}

// Warnings reach this callback as well, but only errors are stored.
VKAPI_ATTR VkBool32 VKAPI_CALL onMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                         VkDebugUtilsMessageTypeFlagsEXT,
                                         const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
    auto* g = static_cast<GpuContext*>(user);
    std::lock_guard lock(g->mu);
    g->errors.emplace_back(data && data->pMessage ? data->pMessage : "(no message)");
  }
  // VK_FALSE lets the Vulkan call that triggered the message carry on; VK_TRUE would abort it.
  return VK_FALSE;
}

}  // namespace

std::vector<std::string> GpuContext::ValidationErrors() {
  // Returns a copy made under the lock, so the caller can walk it while new messages arrive.
  std::lock_guard lock(mu);
  return errors;
}

void GpuContext::ClearValidationErrors() {
  std::lock_guard lock(mu);
  errors.clear();
}

base::Result<std::unique_ptr<GpuContext>> GpuContext::Create(
    const std::vector<std::string>& instanceExtensions, bool wantValidation) {
  auto g = std::make_unique<GpuContext>();
  if (base::Error err = OpenVulkanLoader(g->vk)) return base::Fail(err);
  std::vector<const char*> exts;
  // These pointers borrow from instanceExtensions, which outlives the CreateInstance call below.
  for (const auto& e : instanceExtensions) exts.push_back(e.c_str());
  std::vector<const char*> layers;
  // A missing layer is no error: the instance is made without it and Validating() reports false.
  const bool validate = wantValidation && hasLayer(g->vk, kValidationLayer);
  if (validate) {
    layers.push_back(kValidationLayer);
    exts.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  }
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "lumetta-tests";
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo ci{};
  ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  ci.pApplicationInfo = &app;
  ci.enabledExtensionCount = static_cast<uint32_t>(exts.size());
  ci.ppEnabledExtensionNames = exts.data();
  ci.enabledLayerCount = static_cast<uint32_t>(layers.size());
  ci.ppEnabledLayerNames = layers.data();
  if (VkResult r = g->vk.CreateInstance(&ci, nullptr, &g->instance); r != VK_SUCCESS) {
    return base::Fail(VkError("vkCreateInstance", r));
  }
  // Entry points such as the messenger's creation are looked up through the instance, so this has
  // to come after CreateInstance.
  if (base::Error err = LoadInstanceEntries(g->vk, g->instance)) return base::Fail(err);
  if (validate && g->vk.CreateDebugUtilsMessengerEXT) {
    VkDebugUtilsMessengerCreateInfoEXT mi{};
    mi.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    mi.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    mi.pfnUserCallback = onMessage;
    // The context lives on the heap, so this address stays valid when the unique_ptr is moved to
    // the caller.
    mi.pUserData = g.get();
    g->vk.CreateDebugUtilsMessengerEXT(g->instance, &mi, nullptr, &g->messenger);
  }
  return g;
}

base::Error GpuContext::CreateDevice(VkSurfaceKHR surf) {
  // Stored before any check, so the destructor frees the surface even when device creation fails.
  surface = surf;
  uint32_t n = 0;
  vk.EnumeratePhysicalDevices(instance, &n, nullptr);
  std::vector<VkPhysicalDevice> pds(n);
  vk.EnumeratePhysicalDevices(instance, &n, pds.data());
  if (n == 0) return base::NewError("No Vulkan devices");
  pd = pds[0];
  uint32_t nf = 0;
  vk.GetPhysicalDeviceQueueFamilyProperties(pd, &nf, nullptr);
  std::vector<VkQueueFamilyProperties> fams(nf);
  vk.GetPhysicalDeviceQueueFamilyProperties(pd, &nf, fams.data());
  bool found = false;
  // Stops at the first graphics family. If that one cannot present to the surface, the call fails
  // without trying a later family.
  for (uint32_t i = 0; i < nf && !found; ++i) {
    if (fams[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
      family = i;
      found = true;
    }
  }
  if (!found) return base::NewError("vk: no graphics queue family");
  if (surface) {
    VkBool32 ok = VK_FALSE;
    vk.GetPhysicalDeviceSurfaceSupportKHR(pd, family, surface, &ok);
    if (!ok) return base::NewError("graphics queue cannot present");
  }
  const float prio = 1.0f;
  VkDeviceQueueCreateInfo qi{};
  qi.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  qi.queueFamilyIndex = family;
  qi.queueCount = 1;
  qi.pQueuePriorities = &prio;
  // Enabled even without a surface; offscreen passes also use the present layout that this
  // extension defines.
  const char* ext = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
  VkDeviceCreateInfo di{};
  di.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  di.queueCreateInfoCount = 1;
  di.pQueueCreateInfos = &qi;
  di.enabledExtensionCount = 1;
  di.ppEnabledExtensionNames = &ext;
  if (VkResult r = vk.CreateDevice(pd, &di, nullptr, &dev); r != VK_SUCCESS)
    return VkError("vkCreateDevice", r);
  if (base::Error err = LoadDeviceEntries(vk, dev)) return err;
  vk.GetDeviceQueue(dev, family, 0, &queue);
  return {};
}

// Children go before parents: the device must be idle before it is destroyed, and surface and
// messenger must go before the instance. Objects that tests made on the device have to be gone by
// then.
GpuContext::~GpuContext() {
  if (dev) {
    vk.DeviceWaitIdle(dev);
    vk.DestroyDevice(dev, nullptr);
  }
  if (surface && vk.DestroySurfaceKHR) vk.DestroySurfaceKHR(instance, surface, nullptr);
  if (messenger) vk.DestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
  if (instance) vk.DestroyInstance(instance, nullptr);
}

}  // namespace lumetta::renderer::testing
