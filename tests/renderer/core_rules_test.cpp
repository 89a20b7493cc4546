// The pure rules of the presentation core: surface choices, the extent clamp, memory-type choice,
// Vulkan error texts and the loader search.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "renderer/dispatch.hpp"
#include "renderer/memory.hpp"
#include "renderer/surface_choice.hpp"
#include "renderer/vk_error.hpp"

namespace lumetta::renderer {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr VkColorSpaceKHR kSrgbNonlinear = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
constexpr VkColorSpaceKHR kP3 = VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT;

struct FormatCase {
  const char* name;
  std::vector<VkSurfaceFormatKHR> offered;
  VkSurfaceFormatKHR want;
};

TEST(SurfaceFormatTest, PrefersTenBitThenEightBitUnormNeverSrgbEncoding) {
  // Format and colour space are judged as a pair. In the P3 row neither pair is preferred, so the
  // fallback returns the first one listed, which happens to be the 10-bit pair.
  const std::vector<FormatCase> cases = {
      {"10-bit UNORM wins wherever it is listed",
       {{VK_FORMAT_B8G8R8A8_UNORM, kSrgbNonlinear}, {VK_FORMAT_A2B10G10R10_UNORM_PACK32, kSrgbNonlinear}},
       {VK_FORMAT_A2B10G10R10_UNORM_PACK32, kSrgbNonlinear}},
      // lavapipe on X11 lists the _SRGB format first: taking it would gamma-encode twice.
      {"lavapipe on X11",
       {{VK_FORMAT_B8G8R8A8_SRGB, kSrgbNonlinear}, {VK_FORMAT_B8G8R8A8_UNORM, kSrgbNonlinear}},
       {VK_FORMAT_B8G8R8A8_UNORM, kSrgbNonlinear}},
      {"RGBA UNORM after an sRGB one",
       {{VK_FORMAT_R8G8B8A8_SRGB, kSrgbNonlinear}, {VK_FORMAT_R8G8B8A8_UNORM, kSrgbNonlinear}},
       {VK_FORMAT_R8G8B8A8_UNORM, kSrgbNonlinear}},
      {"BGRA before RGBA",
       {{VK_FORMAT_R8G8B8A8_UNORM, kSrgbNonlinear}, {VK_FORMAT_B8G8R8A8_UNORM, kSrgbNonlinear}},
       {VK_FORMAT_B8G8R8A8_UNORM, kSrgbNonlinear}},
      {"10-bit only in another colour space is not taken",
       {{VK_FORMAT_A2B10G10R10_UNORM_PACK32, kP3}, {VK_FORMAT_R16G16B16A16_SFLOAT, kSrgbNonlinear}},
       {VK_FORMAT_A2B10G10R10_UNORM_PACK32, kP3}},
      {"nothing preferred: the first pair, colour space included",
       {{VK_FORMAT_A2R10G10B10_UNORM_PACK32, kSrgbNonlinear}, {VK_FORMAT_B8G8R8A8_SRGB, kSrgbNonlinear}},
       {VK_FORMAT_A2R10G10B10_UNORM_PACK32, kSrgbNonlinear}},
  };
  for (const auto& c : cases) {
    auto got = chooseSurfaceFormat(c.offered);
    // Must stop here on an error, since reading the value of a failed result below is not allowed.
    // VkSurfaceFormatKHR is a plain C struct without operator==, hence two comparisons.
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(got->format, c.want.format) << c.name;
    EXPECT_EQ(got->colorSpace, c.want.colorSpace) << c.name;
  }
}

TEST(SurfaceFormatTest, NoFormatsIsAnError) {
  // An empty list leaves no first pair to fall back to, so the choice fails.
  auto got = chooseSurfaceFormat({});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "vk: the surface reports no image formats");
}

TEST(PresentModeTest, MailboxWhenOfferedElseFifo) {
  using M = std::vector<VkPresentModeKHR>;
  EXPECT_EQ(choosePresentMode(
                M{VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR}),
            VK_PRESENT_MODE_MAILBOX_KHR);
  // FIFO is returned although this list lacks it, as with the empty list below. Vulkan requires
  // FIFO support for presentation, which makes it a valid last resort; immediate and relaxed FIFO
  // are passed over even when offered.
  EXPECT_EQ(choosePresentMode(M{VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_RELAXED_KHR}),
            VK_PRESENT_MODE_FIFO_KHR);
  EXPECT_EQ(choosePresentMode(M{}), VK_PRESENT_MODE_FIFO_KHR);
}

TEST(ClampTest, Table) {
  struct C {
    // Signed while the bounds are unsigned: a plain mixed comparison would turn -5 into 4294967291
    // and clamp it to 16384 instead of 0.
    int32_t v;
    uint32_t min, max, want;
  };
  const std::vector<C> cases = {
      {1280, 1, 16384, 1280}, {20000, 1, 16384, 16384}, {0, 1, 16384, 1},        {0, 0, 16384, 0},
      {-5, 0, 16384, 0},      {1280, 1280, 1280, 1280}, {800, 1280, 1280, 1280}, {0, 0, 0, 0},
      {1920, 0, 0, 0},  // a minimized window on systems that report a 0x0 extent range
  };
  for (const auto& c : cases)
    EXPECT_EQ(clamp(c.v, c.min, c.max), c.want) << c.v << " in [" << c.min << "," << c.max << "]";
}

TEST(MemoryTypeTest, LowestQualifyingIndex) {
  // Zeroing leaves the slots past memoryTypeCount without flags. A request for no flags would
  // match them if the count were ignored, which the 0x30 mask below (bits 4 and 5, with four
  // types) would expose.
  VkPhysicalDeviceMemoryProperties p{};
  p.memoryTypeCount = 4;
  p.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  p.memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
  p.memoryTypes[2].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  p.memoryTypes[3].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                   VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  const VkMemoryPropertyFlags hostCoherent =
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  // Types 2 and 3 both carry the two host flags and the lower index wins. Type 1 is visible but
  // not coherent, so it fails: all requested flags must be present.
  EXPECT_EQ(chooseMemoryType(p, 0xF, hostCoherent).value(), 2u);
  EXPECT_EQ(chooseMemoryType(p, 0x8, hostCoherent).value(), 3u) << "bit 2 not allowed by the mask";
  EXPECT_EQ(chooseMemoryType(p, 0xF, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT).value(), 0u);
  EXPECT_EQ(chooseMemoryType(p, 0x2, 0).value(), 1u);
  // Bits beyond the device's type count never qualify.
  auto none = chooseMemoryType(p, 0x30, 0);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "vk: no memory type for bits 0x30 props 0x0");
  // Mask 0x3 allows types 0 and 1, and neither has both flags, so the search fails although type 2
  // would fit.
  auto noProps = chooseMemoryType(p, 0x3, hostCoherent);
  ASSERT_FALSE(noProps.has_value());
  EXPECT_EQ(noProps.error().Text(), "vk: no memory type for bits 0x3 props 0x6");
}

TEST(VkErrorTest, NamesAndFallback) {
  // Raw numbers pin each text to its value in the Vulkan API. The last three rows take the
  // fallback, which prints the signed number and also covers codes that Vulkan defines, such as 3.
  const std::vector<std::pair<int, const char*>> names = {
      {0, "VK_SUCCESS"},
      {1, "VK_NOT_READY"},
      {2, "VK_TIMEOUT"},
      {5, "VK_INCOMPLETE"},
      {1000001003, "VK_SUBOPTIMAL_KHR"},
      {-1000001004, "VK_ERROR_OUT_OF_DATE_KHR"},
      {-9, "VK_ERROR_INCOMPATIBLE_DRIVER"},
      {-8, "VK_ERROR_FEATURE_NOT_PRESENT"},
      {-7, "VK_ERROR_EXTENSION_NOT_PRESENT"},
      {-4, "VK_ERROR_DEVICE_LOST"},
      {-3, "VK_ERROR_INITIALIZATION_FAILED"},
      {-2, "VK_ERROR_OUT_OF_DEVICE_MEMORY"},
      {-1, "VK_ERROR_OUT_OF_HOST_MEMORY"},
      {-5, "VkResult(-5)"},
      {3, "VkResult(3)"},
      {-1000000001, "VkResult(-1000000001)"},
  };
  for (const auto& [v, want] : names) EXPECT_EQ(ResultName(static_cast<VkResult>(v)), want);
  EXPECT_EQ(VkError("vkCreateSwapchainKHR", VK_ERROR_OUT_OF_DEVICE_MEMORY).Text(),
            "vkCreateSwapchainKHR: VK_ERROR_OUT_OF_DEVICE_MEMORY");
  // VK_INCOMPLETE is positive, a status Vulkan does not count as an error, yet VkError makes one
  // of it. A caller that tolerates it has to test for it first.
  EXPECT_EQ(VkError("vkGetSwapchainImagesKHR(list)", VK_INCOMPLETE).Text(),
            "vkGetSwapchainImagesKHR(list): VK_INCOMPLETE");
  EXPECT_FALSE(VkError("vkQueueSubmit", VK_SUCCESS));
}

TEST(VulkanLoaderTest, CandidatesPerSystem) {
  using V = std::vector<std::string>;
  // The system name is a parameter, so the lists for other platforms can be checked on one
  // machine. A null or empty override adds nothing; a path goes in front and the usual names stay
  // behind it.
  EXPECT_EQ(vulkanLibraryCandidatesForOS("linux", nullptr).value(), (V{"libvulkan.so.1", "libvulkan.so"}));
  EXPECT_EQ(vulkanLibraryCandidatesForOS("linux", "").value(), (V{"libvulkan.so.1", "libvulkan.so"}));
  EXPECT_EQ(vulkanLibraryCandidatesForOS("linux", "/opt/vk/libvulkan.so.1").value(),
            (V{"/opt/vk/libvulkan.so.1", "libvulkan.so.1", "libvulkan.so"}));
  EXPECT_EQ(vulkanLibraryCandidatesForOS("darwin", nullptr).value(),
            (V{"libvulkan.1.dylib", "libvulkan.dylib", "libMoltenVK.dylib"}));
  EXPECT_EQ(vulkanLibraryCandidatesForOS("windows", nullptr).value(), (V{"vulkan-1.dll"}));
}

TEST(VulkanLoaderTest, NoLoaderListsEveryCandidate) {
  Dispatch vk;
  auto err = openVulkanLoaderFrom(vk, {"/nonexistent/libvulkan.so.1", "/nonexistent/libvulkan.so"});
  ASSERT_TRUE(err);
  // The system's own message follows each path and varies, so the match ends at the colon.
  EXPECT_THAT(err.Text(),
              StartsWith("vk: vulkan: unable to load Vulkan loader: /nonexistent/libvulkan.so.1: "));
  EXPECT_THAT(err.Text(), HasSubstr("\n/nonexistent/libvulkan.so: "));
  EXPECT_EQ(vk.GetInstanceProcAddr, nullptr);
}

TEST(VulkanLoaderTest, MissingOverrideFallsBackToTheSystemLoader) {
  ASSERT_EQ(setenv("VULKAN_LIBRARY", "/nonexistent/libvulkan.so.1", 1), 0);
  Dispatch vk;
  base::Error err = OpenVulkanLoader(vk);
  // Cleared before the result is asserted, since a failing ASSERT returns at once and would leave
  // the variable set for later tests in this process.
  unsetenv("VULKAN_LIBRARY");
  ASSERT_FALSE(err) << err.Text();
  EXPECT_NE(vk.GetInstanceProcAddr, nullptr);
  // Vulkan hands out this entry and the version query without an instance, whereas vkCreateDevice
  // needs one and so stays null here.
  EXPECT_NE(vk.CreateInstance, nullptr);
  EXPECT_NE(vk.EnumerateInstanceVersion, nullptr);
  EXPECT_EQ(vk.CreateDevice, nullptr) << "instance entries come with an instance";
}

}  // namespace
}  // namespace lumetta::renderer
