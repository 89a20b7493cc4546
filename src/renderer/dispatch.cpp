/*
 * Fills a Dispatch in three stages, each relying on the one before: the library gives
 * GetInstanceProcAddr and the global entries, that pointer gives the instance entries, and
 * GetDeviceProcAddr, loaded among them, gives the device entries. Each stage works on a local
 * table and assigns it to the caller's only at the end, so a failed stage leaves the caller's
 * table as it was.
 */
#include "renderer/dispatch.hpp"

#include <dlfcn.h>

#include <cstdlib>

#include "sdl/library.hpp"

namespace lumetta::renderer {

base::Result<std::vector<std::string>> vulkanLibraryCandidatesForOS(std::string_view os,
                                                                    const char* vulkanLibraryEnv) {
  std::vector<std::string> out;
  // The variable adds a first choice and does not replace the defaults: on "linux" with
  // "/opt/v.so" the list is "/opt/v.so", "libvulkan.so.1", "libvulkan.so".
  if (vulkanLibraryEnv && *vulkanLibraryEnv) out.emplace_back(vulkanLibraryEnv);
  if (os == "linux") {
    out.insert(out.end(), {"libvulkan.so.1", "libvulkan.so"});
  } else if (os == "darwin") {
    out.insert(out.end(), {"libvulkan.1.dylib", "libvulkan.dylib", "libMoltenVK.dylib"});
  } else if (os == "windows") {
    out.emplace_back("vulkan-1.dll");
  } else {
    // An unknown system fails even when the variable supplied a candidate.
    return base::Fail(base::Errorf("vk: vulkan: unsupported operating system {}", sdl::Quote(os)));
  }
  return out;
}

base::Error OpenVulkanLoader(Dispatch& vk) {
  auto candidates = vulkanLibraryCandidatesForOS(sdl::CurrentOS(), std::getenv("VULKAN_LIBRARY"));
  if (!candidates) return candidates.error();
  return openVulkanLoaderFrom(vk, *candidates);
}

base::Error openVulkanLoaderFrom(Dispatch& vk, const std::vector<std::string>& candidates) {
  auto lib = sdl::OpenLibrary(candidates);
  if (!lib) return base::Wrap(base::Wrap(lib.error(), "vulkan: unable to load Vulkan loader"), "vk");
  auto gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(*lib, "vkGetInstanceProcAddr"));
  if (!gipa) return base::NewError("vk: the Vulkan loader has no vkGetInstanceProcAddr");
  // Starting from an empty table means that reopening also drops instance and device entries
  // loaded earlier.
  Dispatch d;
  d.GetInstanceProcAddr = gipa;
// A null instance is what Vulkan requires when asking for global commands. The macro turns
// CreateInstance into the lookup string "vkCreateInstance".
#define LUMETTA_VK_GLOBAL_LOAD(name) d.name = reinterpret_cast<PFN_vk##name>(gipa(nullptr, "vk" #name));
  LUMETTA_VK_GLOBAL(LUMETTA_VK_GLOBAL_LOAD)
#undef LUMETTA_VK_GLOBAL_LOAD
  // vkEnumerateInstanceVersion is 1.1; a 1.0 loader lacks it, and instance creation then says so.
  if (!d.CreateInstance || !d.EnumerateInstanceExtensionProperties || !d.EnumerateInstanceLayerProperties) {
    return base::NewError("vk: the Vulkan loader lacks its global entry points");
  }
  vk = d;
  return {};
}

base::Error LoadInstanceEntries(Dispatch& vk, VkInstance instance) {
  if (!vk.GetInstanceProcAddr) return base::NewError("vk: the Vulkan loader is not open");
  Dispatch d = vk;
// The return inside the macro leaves LoadInstanceEntries at the first missing name, before vk is
// assigned.
#define LUMETTA_VK_INSTANCE_LOAD(name)                                                   \
  d.name = reinterpret_cast<PFN_vk##name>(vk.GetInstanceProcAddr(instance, "vk" #name)); \
  if (!d.name) return base::NewError("vk: missing entry point vk" #name);
  LUMETTA_VK_INSTANCE(LUMETTA_VK_INSTANCE_LOAD)
#undef LUMETTA_VK_INSTANCE_LOAD
#define LUMETTA_VK_INSTANCE_LOAD_OPT(name) \
  d.name = reinterpret_cast<PFN_vk##name>(vk.GetInstanceProcAddr(instance, "vk" #name));
  LUMETTA_VK_INSTANCE_OPTIONAL(LUMETTA_VK_INSTANCE_LOAD_OPT)
#undef LUMETTA_VK_INSTANCE_LOAD_OPT
  vk = d;
  return {};
}

base::Error LoadDeviceEntries(Dispatch& vk, VkDevice device) {
  // Catches a call made before LoadInstanceEntries has succeeded.
  if (!vk.GetDeviceProcAddr) return base::NewError("vk: instance entry points are not loaded");
  Dispatch d = vk;
// Pointers obtained this way belong to this device and must not be used with another VkDevice.
#define LUMETTA_VK_DEVICE_LOAD(name)                                                 \
  d.name = reinterpret_cast<PFN_vk##name>(vk.GetDeviceProcAddr(device, "vk" #name)); \
  if (!d.name) return base::NewError("vk: missing entry point vk" #name);
  LUMETTA_VK_DEVICE(LUMETTA_VK_DEVICE_LOAD)
#undef LUMETTA_VK_DEVICE_LOAD
#define LUMETTA_VK_DEVICE_LOAD_OPT(name) \
  d.name = reinterpret_cast<PFN_vk##name>(vk.GetDeviceProcAddr(device, "vk" #name));
  LUMETTA_VK_DEVICE_OPTIONAL(LUMETTA_VK_DEVICE_LOAD_OPT)
#undef LUMETTA_VK_DEVICE_LOAD_OPT
  vk = d;
  return {};
}

}  // namespace lumetta::renderer
