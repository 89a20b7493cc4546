/*
 * Formats audio and Vulkan device lists for printing, and checks a device number from the command
 * line against the same lists. On a mismatch the checks put the devices they were given into the
 * error text, so the user can pick a valid number from it.
 */
#include "app/startup/device_listings.hpp"

#include <cstring>

#include <fmt/format.h>

namespace lumetta::app {

std::string audioDeviceListing(std::span<const sdl::AudioDevice> devices) {
  std::string out = "Available playback audio devices\nid name\n";
  for (const sdl::AudioDevice& d : devices) out += fmt::format("{} {}\n", d.ID, d.Name);
  return out;
}

std::string_view deviceTypeText(std::uint32_t type) {
  switch (type) {
    case 1:
      return "Integrated GPU";
    case 2:
      return "Discrete GPU";
    case 3:
      return "Virtual GPU";
    case 4:
      return "CPU";
    default:
      return "Other";
  }
}

// The size limit covers a name that fills the field with no zero byte; a null pointer gives an
// empty string.
std::string deviceNameText(const char* name, std::size_t size) {
  if (!name) return {};
  return std::string(name, strnlen(name, size));
}

std::string gpuListing(std::span<const GpuListingEntry> devices) {
  std::string out = "Available Vulkan physical devices:\nid name (type)\n";
  int index = 0;
  // The index is padded to two columns, so 0 prints as " 0" and 10 as "10". It is the number
  // chooseGpu accepts.
  for (const GpuListingEntry& d : devices)
    out += fmt::format("{:2d} {} ({})\n", index++, d.Name, deviceTypeText(d.Type));
  return out;
}

// The id is unsigned, so one upper bound test is enough. With no devices even 0 fails, and the
// error says "found none".
base::Result<std::size_t> chooseGpu(std::uint32_t gpuId, std::span<const GpuListingEntry> devices) {
  if (gpuId < devices.size()) return static_cast<std::size_t>(gpuId);
  std::string found;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    found +=
        fmt::format("{}{} {} ({})", i == 0 ? "" : ", ", i, devices[i].Name, deviceTypeText(devices[i].Type));
  }
  return base::Fail(base::Errorf("--gpu-id {}: no such Vulkan device; found {}", gpuId,
                                 found.empty() ? std::string("none") : found));
}

base::Error checkPlaybackDevice(std::uint32_t playbackId, std::span<const sdl::AudioDevice> devices) {
  // Zero passes before the list is looked at, so it succeeds even when no device is listed.
  if (playbackId == 0) return {};
  std::string found;
  for (const sdl::AudioDevice& d : devices) {
    if (d.ID == playbackId) return {};
    found += fmt::format("{}{} {}", found.empty() ? "" : ", ", d.ID, d.Name);
  }
  return base::Errorf("--playback-id {}: no such playback device; found {} (see lumetta --list-playback)",
                      playbackId, found.empty() ? std::string("none") : found);
}

}  // namespace lumetta::app
