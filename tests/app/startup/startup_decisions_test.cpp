// The start-up steps' pure decisions: clean-up order, the device listings and the queue family choice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "app/startup/cleanup_stack.hpp"
#include "app/startup/device_listings.hpp"
#include "app/startup/vulkan_setup.hpp"

namespace lumetta::app {
namespace {

using ::testing::ElementsAre;

// Checks the parts of start-up that can be decided without a device: a stack of named clean-ups,
// the text that lists audio and Vulkan devices, the check of a chosen id against those lists, and
// the pick of a queue family. The clean-up tests register callbacks that write to locals, so what
// they record shows which ones ran and in what order. The others build small lists by hand and
// compare the text or the optional result, so a change of wording, spacing or column width fails
// here. No state is shared between tests.
TEST(CleanupStack, RunsLastRegisteredFirstAndEachOnce) {
  std::vector<std::string> ran;
  CleanupStack s;
  for (const char* name : {"SDL_Quit", "SDL_DestroyWindow", "vkDestroyInstance", "vkDestroyDevice"}) {
    // The name is captured by value because the callback runs after the loop has ended; the
    // pointer stays good since it points at a string literal.
    s.Push(name, [&ran, name] { ran.push_back(name); });
  }
  EXPECT_THAT(s.Names(),
              ElementsAre("SDL_Quit", "SDL_DestroyWindow", "vkDestroyInstance", "vkDestroyDevice"));
  s.RunAll();
  EXPECT_THAT(ran, ElementsAre("vkDestroyDevice", "vkDestroyInstance", "SDL_DestroyWindow", "SDL_Quit"));
  EXPECT_EQ(s.Size(), 0u);
  s.RunAll();
  EXPECT_EQ(ran.size(), 4u) << "a second run finds nothing left";
}

TEST(CleanupStack, ACleanupPushedWhileRunningRunsBeforeTheRest) {
  std::vector<int> ran;
  CleanupStack s;
  s.Push("first", [&] { ran.push_back(1); });
  s.Push("second", [&] {
    ran.push_back(2);
    // Pushed from inside a running clean-up, so the stack changes while RunAll works on it: "late"
    // lands above "first" and is taken next, which gives 2, 3, 1.
    s.Push("late", [&] { ran.push_back(3); });
  });
  s.RunAll();
  EXPECT_THAT(ran, ElementsAre(2, 3, 1));
}

TEST(CleanupStack, TheDestructorRunsWhatIsLeft) {
  // Declared outside the block so that it outlives the stack, whose destructor calls the callbacks
  // that count here.
  int ran = 0;
  {
    CleanupStack s;
    s.Push("a", [&] { ++ran; });
    s.Push("b", [&] { ++ran; });
  }
  EXPECT_EQ(ran, 2);
}

TEST(DeviceListings, AudioDevicesOnePerLine) {
  // The largest 32-bit id must print as unsigned, and an empty name still leaves the separating
  // space after its id.
  const std::vector<sdl::AudioDevice> devices = {{15, "System audio playback device"}, {4294967295u, ""}};
  EXPECT_EQ(audioDeviceListing(devices),
            "Available playback audio devices\nid name\n15 System audio playback device\n4294967295 \n");
  EXPECT_EQ(audioDeviceListing({}), "Available playback audio devices\nid name\n");
}

TEST(CheckPlaybackDevice, TheDefaultOrAListedIdElseTheDevicesFound) {
  const std::vector<sdl::AudioDevice> devices = {{2, "Speakers"}, {7, "HDMI"}};
  // The result tests false when the id is accepted. Id 0 passes even against an empty list, while
  // id 1 against that list is refused with "found none".
  EXPECT_FALSE(checkPlaybackDevice(0, devices)) << "0: the default device";
  EXPECT_FALSE(checkPlaybackDevice(0, {}));
  EXPECT_FALSE(checkPlaybackDevice(7, devices));
  EXPECT_EQ(
      checkPlaybackDevice(99, devices).Text(),
      "--playback-id 99: no such playback device; found 2 Speakers, 7 HDMI (see lumetta --list-playback)");
  EXPECT_EQ(checkPlaybackDevice(1, {}).Text(),
            "--playback-id 1: no such playback device; found none (see lumetta --list-playback)");
}

TEST(DeviceListings, GpusWithTwoColumnIndexAndTypeText) {
  std::vector<GpuListingEntry> devices;
  for (std::uint32_t type : {4u, 1u, 2u, 3u, 0u, 99u}) devices.push_back({"dev", type});
  // Six more rows make twelve, so indexes 10 and 11 exist and show that single digits are padded
  // to two columns: " 9" above "10".
  for (int i = 0; i < 6; ++i) devices.push_back({"more", 2});
  const std::string text = gpuListing(devices);
  EXPECT_THAT(text, ::testing::StartsWith("Available Vulkan physical devices:\nid name (type)\n 0 dev (CPU)\n"
                                          " 1 dev (Integrated GPU)\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("\n 2 dev (Discrete GPU)\n 3 dev (Virtual GPU)\n 4 dev (Other)\n"
                                         " 5 dev (Other)\n"));
  EXPECT_THAT(text, ::testing::EndsWith(
                        "\n 9 more (Discrete GPU)\n10 more (Discrete GPU)\n11 more (Discrete GPU)\n"));
}

TEST(DeviceListings, DeviceNamesStopAtTheFirstZeroOrTheFieldEnd) {
  char name[256];
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(deviceNameText(name, sizeof name), std::string(256, 'x'))
      << "no terminator: the field's 256 bytes";
  // Copies 13 bytes: eight of the name, the zero and the four of "junk". The text after the zero
  // must not show up in the result.
  std::memcpy(name, "llvmpipe\0junk", 13);
  EXPECT_EQ(deviceNameText(name, sizeof name), "llvmpipe");
  EXPECT_EQ(deviceNameText(nullptr, 256), "");
}

TEST(FirstGraphicsFamily, TheFirstFamilyWithTheGraphicsBit) {
  auto fam = [](VkQueueFlags flags) {
    VkQueueFamilyProperties p{};
    p.queueFlags = flags;
    p.queueCount = 1;
    return p;
  };
  // Family 0 lacks the graphics bit and families 1 and 2 both have it, so the answer 1 shows that
  // the lowest match wins and that further bits on it do no harm.
  const std::vector<VkQueueFamilyProperties> computeFirst = {
      fam(VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT), fam(VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT),
      fam(VK_QUEUE_GRAPHICS_BIT)};
  EXPECT_EQ(firstGraphicsFamily(computeFirst), 1u);
  EXPECT_EQ(firstGraphicsFamily(std::vector<VkQueueFamilyProperties>{fam(VK_QUEUE_TRANSFER_BIT)}),
            std::nullopt);
  EXPECT_EQ(firstGraphicsFamily({}), std::nullopt);
}

TEST(DeviceListings, GpuIdPicksByListingIndexOrNamesTheDevicesFound) {
  const std::vector<GpuListingEntry> devices{{"llvmpipe", 4}, {"NVIDIA RTX", 2}};
  EXPECT_EQ(chooseGpu(0, devices).value(), 0u);
  EXPECT_EQ(chooseGpu(1, devices).value(), 1u);
  auto out = chooseGpu(2, devices);
  // Ends the test on an unexpected success, before error() is read from the result.
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(),
            "--gpu-id 2: no such Vulkan device; found 0 llvmpipe (CPU), 1 NVIDIA RTX (Discrete GPU)");
  EXPECT_EQ(chooseGpu(4294967295u, {}).error().Text(),
            "--gpu-id 4294967295: no such Vulkan device; found none");
}
}  // namespace
}  // namespace lumetta::app
