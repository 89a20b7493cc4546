/*
 * Formats audio and Vulkan device lists as text with two heading lines and one line per device; an
 * empty list leaves just the headings.
 */
#include "app/device_listings.hpp"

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

std::string deviceNameText(const char* name, std::size_t size) {
  if (!name) return {};
  // strnlen stops at size, so a field without a zero byte is not read past its end.
  return std::string(name, strnlen(name, size));
}

std::string gpuListing(std::span<const GpuListingEntry> devices) {
  std::string out = "Available Vulkan physical devices:\nid name (type)\n";
  // Numbers follow the order of the span, padded to two columns.
  int index = 0;
  for (const GpuListingEntry& d : devices)
    out += fmt::format("{:2d} {} ({})\n", index++, d.Name, deviceTypeText(d.Type));
  return out;
}

}  // namespace lumetta::app
