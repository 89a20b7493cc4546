#pragma once
// The texts of --list-playback and --list-gpu, as written to standard output.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "sdl/sdl.hpp"

namespace lumetta::app {

// "Available playback audio devices", "id name", then "<decimal id> <name>" per device.
std::string audioDeviceListing(std::span<const sdl::AudioDevice> devices);

// "Integrated GPU", "Discrete GPU", "Virtual GPU", "CPU" for Vulkan device types 1 to 4; "Other".
std::string_view deviceTypeText(std::uint32_t type);

struct GpuListingEntry {
  std::string Name;  // the device name up to its first zero byte
  std::uint32_t Type = 0;
};

// The device name field of VkPhysicalDeviceProperties: at most `size` bytes, cut at the first zero.
std::string deviceNameText(const char* name, std::size_t size);

// "Available Vulkan physical devices:", "id name (type)", then "%2d %s (%s)" per device with its
// enumeration index from 0.
std::string gpuListing(std::span<const GpuListingEntry> devices);

// --gpu-id: the index into the devices as --list-gpu numbers them, or an error naming the devices
// found, e.g. "--gpu-id 2: no such Vulkan device; found 0 llvmpipe (CPU), 1 NVIDIA (Discrete GPU)".
base::Result<std::size_t> chooseGpu(std::uint32_t gpuId, std::span<const GpuListingEntry> devices);

// --playback-id: success for 0 (the default device) and for an id SDL lists, else an error naming
// the devices found, e.g. "--playback-id 99: no such playback device; found 2 Speakers, 3 HDMI (see
// lumetta --list-playback)". Checked at start-up, so a wrong id is not found only when the feed fails.
base::Error checkPlaybackDevice(std::uint32_t playbackId, std::span<const sdl::AudioDevice> devices);

}  // namespace lumetta::app
