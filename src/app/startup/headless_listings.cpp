/*
 * Runs the two listing options from loading the library to the exit status. Each one loads its
 * library, collects the devices, prints the text made in device_listings and releases what it
 * opened; an error passed to failWith is logged and becomes status 2.
 */
#include "app/startup/headless_listings.hpp"

#include <cstdio>
#include <string_view>
#include <vector>

#include "app/startup/device_listings.hpp"
#include "app/startup/vulkan_setup.hpp"
#include "base/log.hpp"
#include "renderer/dispatch.hpp"
#include "sdl/sdl.hpp"

namespace lumetta::app {

namespace {

void writeStdout(std::string_view text) {
  // The length is passed explicitly because a string_view need not end in a zero byte.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

int failWith(const base::Error& err) {
  base::LogLine(err.Text());
  return 2;
}

}  // namespace

int runAudioDeviceListing() {
  if (base::Error err = sdl::Load()) return failWith(err);
  if (!sdl::Entries().SDL_Init(sdl::kInitAudio)) base::Fatalf("SDL_Init: {}", sdl::GetError());
  const std::vector<sdl::AudioDevice> devices = sdl::GetAudioPlaybackDevices();
  writeStdout(audioDeviceListing(devices));
  sdl::Quit();
  return 0;
}

int runGpuListing() {
  renderer::Dispatch vk;
  if (base::Error err = renderer::OpenVulkanLoader(vk)) return failWith(err);
  // No window, so no surface extensions: enumerating devices needs none.
  auto instance = createVulkanInstance(vk, {});
  if (!instance) base::Fatalf("{}", instance.error().Text());
  auto devices = enumeratePhysicalDevices(vk, *instance);
  int status = 0;
  if (!devices || devices->empty()) {
    status = failWith(base::NewError("No Vulkan devices"));
  } else {
    writeStdout(gpuListing(describePhysicalDevices(vk, *devices)));
  }
  // The found and not found cases both come through here. The physical device handles belong to
  // the instance, so they must be described before it is destroyed.
  vk.DestroyInstance(*instance, nullptr);
  return status;
}

}  // namespace lumetta::app
