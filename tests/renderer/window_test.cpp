// The renderer on a real SDL3 window under Xvfb with lavapipe: creation, drawing through the real
// swapchain (checked on an X screenshot), rebuilds, minimised windows, failure unwinding, the
// destruction orders, staging and the acquisition and presentation results.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>

#include "renderer/surface_choice.hpp"
#include "support/alloc_counter.hpp"
#include "support/window_fixture.hpp"

namespace lumetta::renderer::testing {
namespace {

using ::testing::ElementsAreArray;

// Runs during static initialisation, because GoogleTest needs its environments registered before
// RUN_ALL_TESTS. GoogleTest takes ownership of the object.
[[maybe_unused]] auto* const kEnv = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// 640 pixels need 107 groups of 6, which is 107 * 16 = 1712 bytes; the next multiple of 128 is
// 1792.
constexpr uint32_t kStride640 = 1792;  // 128-byte aligned v210 stride for 640 pixels

// Returns an empty text when every channel is within tol, so callers can append several results
// and compare the sum with "".
std::string checkColor(const Xvfb::Image& img, uint32_t x, uint32_t y, int r, int g, int b, int tol) {
  const uint8_t* p = img.At(x, y);
  if (std::abs(p[0] - r) > tol || std::abs(p[1] - g) > tol || std::abs(p[2] - b) > tol) {
    return fmt::format("({},{}) is {},{},{}, want {},{},{}\n", x, y, p[0], p[1], p[2], r, g, b);
  }
  return "";
}

// Eight bars across a picture of picW pixels starting at column x0, sampled at their centres.
std::string checkBars(const Xvfb::Image& img, uint32_t w, uint32_t h, uint32_t x0, uint32_t picW, int level) {
  if (img.Width != w || img.Height != h)
    return fmt::format("window image is {}x{}, want {}x{}", img.Width, img.Height, w, h);
  // One row per bar in the order of kBars75 and kBars100: white, yellow, cyan, green, magenta,
  // red, blue, black. Multiplied by level, each entry gives the expected channel value.
  static const int on[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                               {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
  std::string bad;
  for (uint32_t bar = 0; bar < 8; ++bar) {
    // picW / 16 is half a bar, so the sample stays clear of the blended edges. For 640 columns
    // from 0 the samples are at 40, 120 and so on up to 600.
    const uint32_t x = x0 + bar * picW / 8 + picW / 16;
    bad += checkColor(img, x, h / 2, on[bar][0] * level, on[bar][1] * level, on[bar][2] * level, 2);
  }
  return bad;
}

// Copies the FrameSize() bytes of the buffer last staged, so a result can be compared after later
// staging or a rebuild. With no mapped buffer it is empty, which differs from any staged frame.
std::vector<uint8_t> stagingBytes(const Renderer& r) {
  const auto* p = static_cast<const uint8_t*>(r.StagingMapped());
  return p ? std::vector<uint8_t>(p, p + r.FrameSize()) : std::vector<uint8_t>{};
}

TEST_F(WindowTest, NewBuildsTheSwapchainAtTheWindowPixelSize) {
  auto r = newRenderer(1, 1, 16);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  Renderer& ren = **r;
  EXPECT_EQ(ren.Extent().width, uint32_t(kWidth));
  EXPECT_EQ(ren.Extent().height, uint32_t(kHeight));
  EXPECT_TRUE(ren.HasSwapchain());
  EXPECT_GE(ren.SwapchainImageCount(), 2u);
  // Each swapchain image needs its own framebuffer, while the single depth view is shared by all
  // of them.
  EXPECT_EQ(tracker_->Live("Framebuffer"), ren.SwapchainImageCount());
  EXPECT_EQ(tracker_->Live("ImageView"), ren.SwapchainImageCount() + 1)
      << "one view per image plus the depth view";
  // The buffer size is lines times stride: 1 * 16.
  EXPECT_EQ(ren.FrameSize(), 16u);
  EXPECT_NE(ren.StagingMapped(), nullptr);
  EXPECT_NE(ren.CmdPool(), VK_NULL_HANDLE);
  EXPECT_NE(ren.RenderPass(), VK_NULL_HANDLE);
  EXPECT_EQ(ren.PresentMode(), VK_PRESENT_MODE_MAILBOX_KHR) << "Xvfb with lavapipe offers MAILBOX";
}

TEST_F(WindowTest, AStrideOffTheSixteenByteGridIsStagedAtAPaddedPitch) {
  auto r = newRenderer();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  Renderer& ren = **r;
  // 12 pixels (two groups, 32 bytes) in lines of 36 bytes: staged at 48 bytes per line.
  std::vector<uint8_t> payload(4 * 36);
  // Neighbouring lines start 36 * 7 = 252 apart modulo 256, so the four lines begin with 0, 252,
  // 248 and 244 and a line copied from the wrong offset does not compare equal.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7);
  ASSERT_FALSE(ren.StageFrame(payload, 12, 4, 36));
  // 36 rounded up to a multiple of 16 is 48, so the 144 payload bytes take 192 in the buffer.
  ASSERT_EQ(ren.FrameSize(), 4u * 48);
  const std::vector<uint8_t> staged = stagingBytes(ren);
  for (uint32_t y = 0; y < 4; ++y) {
    // Compares only the 36 bytes that came from the payload; the 12 bytes of padding after each
    // line are left unspecified.
    EXPECT_TRUE(std::equal(payload.begin() + y * 36, payload.begin() + (y + 1) * 36, staged.begin() + y * 48))
        << "line " << y;
  }
  // Callers keep passing the stride of their payload. The renderer has to map 36 to the padded
  // pitch itself when it checks and draws the frame.
  EXPECT_FALSE(ren.DrawFrame(12, 4, 36, true));
  EXPECT_TRUE(tracker_->Problems().empty());
}

TEST_F(WindowTest, FormatIsUnormAlthoughTheSurfaceListsSrgbFirst) {
  // The usual Vulkan pair of calls: the first, with a null list, asks for the count, the second
  // fills the list.
  uint32_t n = 0;
  gpu_->vk.GetPhysicalDeviceSurfaceFormatsKHR(gpu_->pd, gpu_->surface, &n, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(n);
  gpu_->vk.GetPhysicalDeviceSurfaceFormatsKHR(gpu_->pd, gpu_->surface, &n, formats.data());
  ASSERT_FALSE(formats.empty());
  EXPECT_EQ(formats[0].format, VK_FORMAT_B8G8R8A8_SRGB) << "the case this choice guards against";
  auto r = newRenderer();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // An sRGB format would encode the shader's output once more: a 0.75 bar would be stored as about
  // 225, not the 191 that the screenshot tests expect.
  EXPECT_EQ((*r)->Format(), VK_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ((*r)->ColorSpace(), VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
}

TEST_F(WindowTest, ScreenshotShowsTheBarColoursThroughTheSwapchain) {
  auto r = newRenderer();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // A 75% bar is 0.75 * 255 = 191.25, hence 191. The second frame uses other levels, so a
  // screenshot still showing the first one is not accepted.
  for (auto [bars, level] : {std::pair{&kBars75, 191}, std::pair{&kBars100, 255}}) {
    V210Frame f = BarsFrame(kWidth, kHeight, *bars, kStride640);
    // The renderer was made for a 1x1 frame, so the first staging also has to replace the buffers
    // with larger ones.
    ASSERT_FALSE((*r)->StageFrame(f.Bytes, f.Width, f.Height, f.StrideBytes));
    EXPECT_EQ(
        drawUntil(**r, &f,
                  [&](const Xvfb::Image& img) { return checkBars(img, kWidth, kHeight, 0, kWidth, level); }),
        "")
        << level;
  }
}

TEST_F(WindowTest, WithoutVideoTheWindowShowsTheClearColourAndTheOverlayDrawsLast) {
  auto r = newRenderer();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  V210Frame f = BarsFrame(kWidth, kHeight, kBars100, kStride640);
  ASSERT_FALSE((*r)->StageFrame(f.Bytes, f.Width, f.Height, f.StrideBytes));
  int calls = 0;
  VkCommandBuffer seen = VK_NULL_HANDLE;
  (*r)->ImGuiDraw = [&](VkCommandBuffer cmd) {
    // Counts the overlay calls and keeps the command buffer, so the test can tell that the
    // callback ran and was given something to record into.
    ++calls;
    seen = cmd;
  };
  // drawVideo clear: the staged bars stay hidden.
  EXPECT_EQ(drawUntil(**r, nullptr,
                      [&](const Xvfb::Image& img) {
                        std::string bad;
                        // Were the staged bars drawn, these columns would show white, magenta and
                        // black; all three must have the clear colour 6, 8, 10.
                        for (uint32_t x : {10u, 320u, 630u}) bad += checkColor(img, x, 180, 6, 8, 10, 1);
                        return bad;
                      }),
            "");
  // drawUntil may draw several times before the screenshot matches, so only a lower bound holds
  // here. The exact count is checked on the single draw below.
  EXPECT_GE(calls, 1);
  EXPECT_NE(seen, VK_NULL_HANDLE);
  const int before = calls;
  ASSERT_FALSE((*r)->DrawFrame(f.Width, f.Height, f.StrideBytes, true));
  EXPECT_EQ(calls, before + 1) << "once per drawn frame";
}

TEST_F(WindowTest, ResizeRebuildsTheSwapchainAndKeepsTheFrameBufferAndPipelines) {
  auto r = newRenderer();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  Renderer& ren = **r;
  V210Frame f = BarsFrame(kWidth, kHeight, kBars75, kStride640);
  ASSERT_FALSE(ren.StageFrame(f.Bytes, f.Width, f.Height, f.StrideBytes));
  ASSERT_EQ(
      drawUntil(ren, &f,
                [&](const Xvfb::Image& img) { return checkBars(img, kWidth, kHeight, 0, kWidth, 191); }),
      "");
  // Taken before the resize, so the checks below can tell objects that were kept from objects that
  // were made again with the same contents.
  const auto staged = stagingBytes(ren);
  const int buffers = tracker_->Created("Buffer"), pipelines = tracker_->Created("Pipeline");
  const int swapchains = tracker_->Created("Swapchain");

  resizeWindow(800, 450);
  ASSERT_FALSE(ren.RecreateSwapchain());
  EXPECT_EQ(ren.Extent().width, 800u);
  EXPECT_EQ(ren.Extent().height, 450u);
  // One creation and one live swapchain together mean that the old one was released, not left
  // beside the new one.
  EXPECT_EQ(tracker_->Created("Swapchain"), swapchains + 1);
  EXPECT_EQ(tracker_->Live("Swapchain"), 1u);
  EXPECT_EQ(tracker_->Live("Framebuffer"), ren.SwapchainImageCount());
  EXPECT_EQ(tracker_->Created("Buffer"), buffers) << "the frame buffer survives";
  EXPECT_EQ(tracker_->Created("Pipeline"), pipelines) << "no pipeline rebuild";
  EXPECT_EQ(stagingBytes(ren), staged);
  // Nothing is staged again: the picture at the new size has to come from the frame already in the
  // buffer.
  EXPECT_EQ(drawUntil(ren, &f, [&](const Xvfb::Image& img) { return checkBars(img, 800, 450, 0, 800, 191); }),
            "");

  // Another aspect ratio: the 800x450 picture is centred with 50-column black bars.
  resizeWindow(900, 450);
  // At 450 lines a 16:9 picture is 800 columns wide, which leaves (900 - 800) / 2 = 50 on each
  // side: columns 0 to 49 and 850 to 899.
  ASSERT_FALSE(ren.RecreateSwapchain());
  EXPECT_EQ(drawUntil(ren, &f,
                      [&](const Xvfb::Image& img) {
                        std::string bad = checkBars(img, 900, 450, 50, 800, 191);
                        // Samples both ends of each side band with zero tolerance, so a picture
                        // shifted by a single column fails.
                        for (uint32_t x : {0u, 49u, 850u, 899u}) bad += checkColor(img, x, 225, 0, 0, 0, 0);
                        // The first picture column must already have the full white level, which
                        // rules out a blended edge.
                        bad += checkColor(img, 50, 225, 191, 191, 191, 2);
                        return bad;
                      }),
            "");
  // The streamed message is evaluated only when the expectation fails, so element 0 is not read
  // from an empty list.
  EXPECT_TRUE(tracker_->Problems().empty()) << tracker_->Problems()[0];
}

TEST_F(WindowTest, MinimizedWindowLeavesNothingBehindAndRecovers) {
  auto r = newRenderer();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  Renderer& ren = **r;
  // A minimised window on systems that report it: a 0x0 extent range.
  tracker_->EditCaps = [](VkSurfaceCapabilitiesKHR& c) {
    c.currentExtent = c.minImageExtent = c.maxImageExtent = {0, 0};
  };
  // The old swapchain goes even though no new one can be made. The caller gets an error of its own
  // kind, so it can wait for the window to come back instead of giving up.
  base::Error err = ren.RecreateSwapchain();
  EXPECT_TRUE(base::Is(err, ErrWindowMinimized)) << err.Text();
  EXPECT_EQ(err.Text(), "window minimized");
  EXPECT_FALSE(ren.HasSwapchain());
  for (const char* kind : {"Swapchain", "Framebuffer", "ImageView", "Image"})
    EXPECT_EQ(tracker_->Live(kind), 0u) << kind;
  // Drawing without a swapchain reports the same error as an outdated one, so a caller that
  // answers it with RecreateSwapchain also recovers from this state.
  EXPECT_TRUE(base::Is(ren.DrawFrame(1, 1, 16, false), ErrSwapchainOutOfDate)) << "nothing to draw into";
  EXPECT_TRUE(base::Is(ren.RecreateSwapchain(), ErrWindowMinimized)) << "still minimised";

  tracker_->EditCaps = nullptr;
  // Once the size is real again, one rebuild is enough; no new renderer is needed.
  ASSERT_FALSE(ren.RecreateSwapchain());
  EXPECT_EQ(ren.Extent().width, uint32_t(kWidth));
  EXPECT_FALSE(ren.DrawFrame(1, 1, 16, false));
  EXPECT_TRUE(tracker_->Problems().empty()) << tracker_->Problems()[0];
  ren.Destroy();
  // Counts all kinds, so objects made by the failed and the successful rebuild are both covered.
  EXPECT_EQ(tracker_->Live(), 0u);
}

TEST_F(WindowTest, NewOnAMinimizedWindowFailsWithNothingLeft) {
  // currentExtent keeps the driver's value here: a zero limit alone must count as minimised.
  tracker_->EditCaps = [](VkSurfaceCapabilitiesKHR& c) { c.minImageExtent = c.maxImageExtent = {0, 0}; };
  auto r = newRenderer();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), ErrWindowMinimized));
  // New has no renderer to hand back, so whatever it made before finding the zero extent must
  // already be released.
  EXPECT_EQ(tracker_->Live(), 0u);
  EXPECT_TRUE(tracker_->Problems().empty());
}

TEST_F(WindowTest, ExtentIsClampedToTheSurfaceLimits) {
  auto r = newRenderer();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // currentExtent stays 640x360, and only the limits change. The maximum pulls it down to 320x200
  // here, and the minimum lifts it to 700x400 below.
  tracker_->EditCaps = [](VkSurfaceCapabilitiesKHR& c) {
    c.minImageExtent = {1, 1};
    c.maxImageExtent = {320, 200};
  };
  ASSERT_FALSE((*r)->RecreateSwapchain());
  EXPECT_EQ((*r)->Extent().width, 320u);
  EXPECT_EQ((*r)->Extent().height, 200u);
  tracker_->EditCaps = [](VkSurfaceCapabilitiesKHR& c) {
    c.minImageExtent = {700, 400};
    c.maxImageExtent = {4096, 4096};
  };
  ASSERT_FALSE((*r)->RecreateSwapchain());
  EXPECT_EQ((*r)->Extent().width, 700u);
  EXPECT_EQ((*r)->Extent().height, 400u);
  // The real surface is still 640x360: the layer rightly flags the extents this test imposed.
  for (const std::string& e : gpu_->ValidationErrors()) {
    EXPECT_THAT(e, ::testing::HasSubstr("VUID-VkSwapchainCreateInfoKHR-imageExtent-01274"));
  }
  // TearDown turns each remaining validation error into a failure, so the expected ones are
  // removed after the loop has checked that there are no others.
  gpu_->ClearValidationErrors();
}

TEST_F(WindowTest, ImageCountMayChangeBetweenRebuilds) {
  auto r = newRenderer();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  std::vector<size_t> counts;
  for (uint32_t want : {8u, 3u}) {
    // Asks for more and then for fewer images, so the per-image views and framebuffers have to
    // grow and shrink with the swapchain.
    tracker_->EditCaps = [want](VkSurfaceCapabilitiesKHR& c) { c.minImageCount = want; };
    ASSERT_FALSE((*r)->RecreateSwapchain());
    const size_t n = (*r)->SwapchainImageCount();
    counts.push_back(n);
    // Live counts catch both leftovers from the larger set and images that got no framebuffer.
    EXPECT_EQ(tracker_->Live("Framebuffer"), n);
    EXPECT_EQ(tracker_->Live("ImageView"), n + 1);
    EXPECT_FALSE((*r)->DrawFrame(1, 1, 16, false));
  }
  // If the driver gave the same number twice, the loop would not have tested a change at all.
  EXPECT_NE(counts[0], counts[1]);
}

TEST_F(WindowTest, DestroyAfterAFailedRebuildReleasesEverythingOnce) {
  auto r = newRenderer();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // The count starts now, so New's framebuffers do not matter. The second one fails when the new
  // swapchain, its views, the depth image and one framebuffer already exist, and all of those must
  // be unwound.
  tracker_->FailCall("vkCreateFramebuffer", 2);
  base::Error err = (*r)->RecreateSwapchain();
  EXPECT_EQ(err.Text(), "vkCreateFramebuffer: VK_ERROR_OUT_OF_DEVICE_MEMORY");
  // A half-built swapchain must not be kept, or the next draw would use it.
  EXPECT_FALSE((*r)->HasSwapchain());
  for (const char* kind : {"Swapchain", "Framebuffer", "ImageView", "Image"})
    EXPECT_EQ(tracker_->Live(kind), 0u) << kind;
  (*r)->Destroy();
  // Destroy has to skip what the failed rebuild already released; a second release would appear in
  // Problems().
  EXPECT_EQ(tracker_->Live(), 0u);
  EXPECT_TRUE(tracker_->Problems().empty()) << tracker_->Problems()[0];
  (*r)->Destroy();  // a second call does nothing
  // Nothing is made again after Destroy.
  const std::vector<uint8_t> px(16, 0);
  EXPECT_EQ((*r)->StageFrame(px, 1, 1, 16).Text(), "renderer: used after Destroy");
  // These expectations are true when an error is returned: after Destroy both calls must refuse
  // rather than build or draw.
  EXPECT_TRUE((*r)->RecreateSwapchain());
  EXPECT_TRUE((*r)->DrawFrame(1, 1, 16, false));
  // The destructor runs on an already destroyed renderer and must find nothing left to release.
  r->reset();
  EXPECT_EQ(tracker_->Live(), 0u);
  EXPECT_TRUE(tracker_->Problems().empty());
}

TEST_F(WindowTest, DestroyReleasesInTheFixedOrder) {
  auto r = newRenderer();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  const int n = int((*r)->SwapchainImageCount());
  // Drops anything recorded so far, so the list below starts with the first object that Destroy
  // releases.
  tracker_->ClearDestroys();
  (*r)->Destroy();
  // The frame slots last first (their semaphores come after the swapchain's, one per image), then
  // the swapchain's objects, then the rest.
  std::vector<std::string> want = {"Fence#2", fmt::format("Semaphore#{}", n + 2), "Fence#1",
                                   fmt::format("Semaphore#{}", n + 1)};
  // Numbers follow creation order: semaphores 1 to n belong to the images, n + 1 and n + 2 to the
  // two frame slots. With n = 3 the list starts Fence#2, Semaphore#5, Fence#1, Semaphore#4, then
  // Semaphore#1 to Semaphore#3.
  for (int i = 1; i <= n; ++i) want.push_back(fmt::format("Semaphore#{}", i));
  for (int i = 1; i <= n; ++i) want.push_back(fmt::format("Framebuffer#{}", i));
  want.push_back(fmt::format("ImageView#{}", n + 1));  // depth view
  want.insert(want.end(), {"Image#1", "Memory#3"});    // depth image, then its memory
  // The views of the swapchain images go before the swapchain, which owns the images they refer
  // to.
  for (int i = 1; i <= n; ++i) want.push_back(fmt::format("ImageView#{}", i));
  // Memory is freed after the buffer bound to it. Memory#1 and Memory#2 belong to the buffer pair,
  // which is why the depth image above has Memory#3.
  want.insert(want.end(),
              {"Swapchain#1", "DescriptorPool#1", "DescriptorPool#2", "Pipeline#1", "PipelineLayout#1",
               "DescriptorSetLayout#1", "ShaderModule#2", "ShaderModule#1", "Buffer#1", "Memory#1",
               "Buffer#2", "Memory#2", "CommandPool#1", "RenderPass#2", "RenderPass#1"});
  // Compares the whole sequence, so a missing, extra or swapped destroy fails the test.
  EXPECT_THAT(tracker_->Destroys(), ElementsAreArray(want));
  EXPECT_EQ(tracker_->Live(), 0u);
  EXPECT_TRUE(tracker_->Problems().empty());
}

TEST_F(WindowTest, NewUnwindsEveryFailedStep) {
  // The driver chooses how many images it makes, so a first renderer is built just to learn the
  // number; the call positions in the table depend on it.
  size_t images = 0;
  {
    auto probe = newRenderer();
    ASSERT_TRUE(probe.has_value()) << probe.error().Text();
    images = (*probe)->SwapchainImageCount();
  }
  // The probe has left its scope. The cases below rely on starting from zero live objects.
  ASSERT_EQ(tracker_->Live(), 0u);
  // The depth view is made after one view per image: with 4 images it is the fifth
  // vkCreateImageView call.
  const int depthView = int(images) + 1;
  struct Case {
    const char* function;
    int nth;
    VkResult result;
    std::string want;
  };
  const std::string oom = ": VK_ERROR_OUT_OF_DEVICE_MEMORY";
  // Each row names the call that fails, counted within one New, and the error text expected. The
  // same function can serve several steps: vkAllocateMemory 1 and 2 are for the buffer pair, 3 is
  // for the depth image. vkGetSwapchainImagesKHR 1 asks for the count and 2 for the list.
  const std::vector<Case> cases = {
      {"vkCreateRenderPass", 1, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateRenderPass" + oom},
      {"vkCreateRenderPass", 2, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateRenderPass" + oom},
      {"vkCreateCommandPool", 1, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateCommandPool" + oom},
      {"vkAllocateCommandBuffers", 1, VK_ERROR_OUT_OF_HOST_MEMORY,
       "vkAllocateCommandBuffers: VK_ERROR_OUT_OF_HOST_MEMORY"},
      {"vkCreateBuffer", 1, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateBuffer" + oom},
      {"vkCreateBuffer", 2, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateBuffer" + oom},
      {"vkAllocateMemory", 1, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkAllocateMemory" + oom},
      {"vkAllocateMemory", 2, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkAllocateMemory" + oom},
      {"vkBindBufferMemory", 1, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkBindBufferMemory" + oom},
      {"vkBindBufferMemory", 2, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkBindBufferMemory" + oom},
      {"vkMapMemory", 1, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkMapMemory" + oom},
      {"vkMapMemory", 2, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkMapMemory" + oom},
      {"vkCreateShaderModule", 1, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateShaderModule" + oom},
      {"vkCreateShaderModule", 2, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateShaderModule" + oom},
      {"vkCreateDescriptorSetLayout", 1, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateDescriptorSetLayout" + oom},
      {"vkCreatePipelineLayout", 1, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreatePipelineLayout" + oom},
      {"vkCreateGraphicsPipelines", 1, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateGraphicsPipelines" + oom},
      {"vkCreateDescriptorPool", 1, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateDescriptorPool" + oom},
      {"vkCreateDescriptorPool", 2, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateDescriptorPool" + oom},
      {"vkAllocateDescriptorSets", 1, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkAllocateDescriptorSets" + oom},
      {"vkAllocateDescriptorSets", 2, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkAllocateDescriptorSets" + oom},
      {"vkGetPhysicalDeviceSurfaceCapabilitiesKHR", 1, VK_ERROR_SURFACE_LOST_KHR,
       "vkGetPhysicalDeviceSurfaceCapabilitiesKHR: VkResult(-1000000000)"},
      {"vkCreateSwapchainKHR", 1, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateSwapchainKHR" + oom},
      {"vkGetSwapchainImagesKHR", 1, VK_ERROR_OUT_OF_HOST_MEMORY,
       "vkGetSwapchainImagesKHR(count): VK_ERROR_OUT_OF_HOST_MEMORY"},
      {"vkGetSwapchainImagesKHR", 2, VK_INCOMPLETE, "vkGetSwapchainImagesKHR(list): VK_INCOMPLETE"},
      {"vkCreateImageView", 2, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateImageView" + oom},
      {"vkCreateImage", 1, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateImage" + oom},
      {"vkAllocateMemory", 3, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkAllocateMemory" + oom},
      {"vkBindImageMemory", 1, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkBindImageMemory" + oom},
      {"vkCreateImageView", depthView, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateImageView" + oom},
      {"vkCreateFramebuffer", 1, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateFramebuffer" + oom},
      {"vkCreateFramebuffer", int(images), VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateFramebuffer" + oom},
      // One semaphore per swapchain image, then one per frame in flight.
      {"vkCreateSemaphore", 1, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateSemaphore" + oom},
      {"vkCreateSemaphore", int(images), VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateSemaphore" + oom},
      {"vkCreateSemaphore", int(images) + 1, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateSemaphore" + oom},
      {"vkCreateSemaphore", int(images) + 2, VK_ERROR_OUT_OF_DEVICE_MEMORY, "vkCreateSemaphore" + oom},
      {"vkCreateFence", 1, VK_ERROR_DEVICE_LOST, "vkCreateFence: VK_ERROR_DEVICE_LOST"},
      {"vkCreateFence", 2, VK_ERROR_DEVICE_LOST, "vkCreateFence: VK_ERROR_DEVICE_LOST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} call {}", c.function, c.nth));
    // Counting restarts with each FailCall, so the calls of earlier cases do not shift the
    // position.
    tracker_->FailCall(c.function, c.nth, c.result);
    auto r = newRenderer();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.want);
    // Everything made before the failing step must be gone, and Problems() below shows that
    // nothing was released twice on the way.
    EXPECT_EQ(tracker_->Live(), 0u);
    EXPECT_TRUE(tracker_->Problems().empty()) << tracker_->Problems()[0];
    // Each case must fail exactly where intended: the next New succeeds untouched.
    auto ok = newRenderer();
    ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  }
}

TEST_F(WindowTest, SurfaceQueriesThatFailOrOfferLittle) {
  // Without MAILBOX (or with a failed mode query) presentation uses FIFO.
  tracker_->PresentModes =
      std::vector<VkPresentModeKHR>{VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_KHR};
  {
    auto r = newRenderer();
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    // IMMEDIATE comes first in the list, so taking the first mode offered would fail here. FIFO is
    // the mode that Vulkan requires every surface to support.
    EXPECT_EQ((*r)->PresentMode(), VK_PRESENT_MODE_FIFO_KHR);
  }
  tracker_->PresentModes.reset();
  // Unlike the other failed calls, this one does not make New fail: the renderer falls back to
  // FIFO.
  tracker_->FailCall("vkGetPhysicalDeviceSurfacePresentModesKHR", 1, VK_ERROR_SURFACE_LOST_KHR);
  {
    auto r = newRenderer();
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ((*r)->PresentMode(), VK_PRESENT_MODE_FIFO_KHR);
  }
  // No formats at all: New refuses before making anything.
  tracker_->Formats = std::vector<VkSurfaceFormatKHR>{};
  auto none = newRenderer();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "vk: the surface reports no image formats");
  // The overrides are still set, yet nothing may be alive: without a format there is neither a
  // render pass nor a swapchain to build.
  EXPECT_EQ(tracker_->Live(), 0u);
}

TEST_F(WindowTest, WindowSizeFailureNamesSdlsReason) {
  // The null window makes SDL's size query fail, while every Vulkan argument is valid.
  auto r = New(tracker_->Wrapped(), gpu_->pd, gpu_->dev, gpu_->queue, gpu_->surface, nullptr, gpu_->family, 1,
               1, 16);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().Text(), ::testing::StartsWith("SDL_GetWindowSizeInPixels: "));
  // The match is case-sensitive and the function's name has only "Window", so the lower-case word
  // must come from SDL's own error text.
  EXPECT_THAT(r.error().Text(), ::testing::HasSubstr("window"));
  EXPECT_EQ(tracker_->Live(), 0u);
}

TEST_F(WindowTest, StagingFillsTheBufferNoFrameInFlightReadsAndWaitsOnlyForTheOneThatDoes) {
  auto r = newRenderer(1, 1, 16);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  Renderer& ren = **r;
  EXPECT_EQ(tracker_->Created("Buffer"), 2) << "a pair of frame buffers";

  // The base value makes the five frames differ in luma, so a comparison of bytes tells which one
  // a buffer holds. 12 pixels are two groups, so a line has 32 bytes and a frame 64.
  auto frame = [](uint16_t base) {
    return PackV210(12, 2, [base](uint32_t x, uint32_t y) {
      return YCbCr{uint16_t(base + x + y), 300, 700};
    });
  };
  const V210Frame a = frame(100), b = frame(200), c = frame(300), d = frame(400), e = frame(500);
  std::vector<uint8_t> payload = a.Bytes;
  payload.insert(payload.end(), 10, 0xEE);  // longer than needed: the rest is not copied
  ASSERT_FALSE(ren.StageFrame(payload, a.Width, a.Height, a.StrideBytes));
  // The size comes from the geometry, 2 * 32, and not from the 74 bytes handed in.
  EXPECT_EQ(ren.FrameSize(), 64u);
  EXPECT_EQ(tracker_->Created("Buffer"), 4) << "a new size re-creates both";
  // Four created and two alive: the pair for the old size was released when the new one was made.
  EXPECT_EQ(tracker_->Live("Buffer"), 2u);
  EXPECT_EQ(stagingBytes(ren), a.Bytes);

  // Each row stages one frame (and draws it, or not) and counts the waits of the staging: only a
  // buffer that a submitted frame decodes from is waited for, and only for that frame.
  struct Step {
    const V210Frame* frame;
    bool drawAfter;
    int waits;  // vkWaitForFences calls made by StageFrame
  };
  // Staging alternates between the two buffers. A buffer needs a wait only if a submitted frame
  // decodes from it, so b and c go in freely, while d and e must each wait for the frame that was
  // drawn from their buffer.
  const std::vector<Step> steps = {
      {&b, true, 0},   // into the other buffer, which nothing reads; drawn by slot 0
      {&c, true, 0},   // into a's buffer: a was never drawn; drawn by slot 1
      {&d, false, 1},  // into b's buffer, read by slot 0's frame
      {&e, false, 1},  // into c's buffer, read by slot 1's frame; d is not drawn
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(fmt::format("step {}", i));
    // Read just before staging, so waits made by the DrawFrame of an earlier step are not counted.
    const int before = tracker_->Calls("vkWaitForFences");
    ASSERT_FALSE(ren.StageFrame(steps[i].frame->Bytes, 12, 2, 32));
    EXPECT_EQ(tracker_->Calls("vkWaitForFences") - before, steps[i].waits);
    // The mapped pointer must follow the switch to the other buffer and show the new frame at
    // once.
    EXPECT_EQ(stagingBytes(ren), steps[i].frame->Bytes);
    if (steps[i].drawAfter) {
      ASSERT_FALSE(ren.DrawFrame(12, 2, 32, true));
    }
  }
  EXPECT_EQ(tracker_->Created("Buffer"), 4) << "same size: the buffers are reused";

  // Rejected frames and a failed wait leave the frame last staged as the one drawn.
  base::Error err = ren.StageFrame(std::span(b.Bytes).first(63), 12, 2, 32);
  // Two lines of 32 bytes need 64; one byte less is refused before anything is copied.
  EXPECT_TRUE(base::Is(err, ErrInvalidVideoFrame));
  EXPECT_EQ(err.Text(), "invalid video frame: payload=63 required=64");
  // A stride of 16 holds a single group of 6 pixels, but 12 pixels need two groups.
  err = ren.StageFrame(a.Bytes, 12, 2, 16);
  EXPECT_TRUE(base::Is(err, ErrInvalidVideoFrame)) << "stride too small for the width";
  // The next frame goes into d's buffer, which slot 0's frame (b) still counts as reading.
  tracker_->FailCall("vkWaitForFences", 1, VK_ERROR_DEVICE_LOST);
  err = ren.StageFrame(a.Bytes, a.Width, a.Height, a.StrideBytes);
  EXPECT_EQ(err.Text(), "wait before staging video: vkWaitForFences: VK_ERROR_DEVICE_LOST");
  // After the failed wait the renderer must still point at e; switching buffers before the wait
  // would expose d instead.
  EXPECT_EQ(stagingBytes(ren), e.Bytes);
}

TEST_F(WindowTest, FailedBufferRecreationIsReportedAndNeverCopiedOrDrawnInto) {
  auto r = newRenderer(6, 1, 16);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  Renderer& ren = **r;
  V210Frame big = PackV210(12, 2, [](uint32_t, uint32_t) { return YCbCr{500, 512, 512}; });

  // The old pair may be released only after the device is idle. When that wait fails, both buffers
  // stay as they were, still mapped and with the old size.
  tracker_->FailCall("vkDeviceWaitIdle", 1, VK_ERROR_DEVICE_LOST);
  base::Error err = ren.StageFrame(big.Bytes, big.Width, big.Height, big.StrideBytes);
  EXPECT_EQ(err.Text(), "resize video buffers: vkDeviceWaitIdle: VK_ERROR_DEVICE_LOST");
  EXPECT_EQ(ren.FrameSize(), 16u);
  EXPECT_NE(ren.StagingMapped(), nullptr) << "nothing released when the wait fails";

  // Either buffer of the pair failing leaves neither.
  for (int nth : {2, 1}) {
    // With nth 2 the first new buffer already exists and must be released again. With nth 1 the
    // old pair is gone as well, so the resize starts from no buffers.
    tracker_->FailCall("vkCreateBuffer", nth);
    err = ren.StageFrame(big.Bytes, big.Width, big.Height, big.StrideBytes);
    EXPECT_EQ(err.Text(), "resize video buffers: vkCreateBuffer: VK_ERROR_OUT_OF_DEVICE_MEMORY") << nth;
    // FrameSize() still says 16 although no buffer exists, so the size alone does not tell whether
    // there is something to read; StagingMapped() does.
    EXPECT_EQ(ren.FrameSize(), 16u) << "the old size is kept";
    EXPECT_EQ(ren.StagingMapped(), nullptr);
    EXPECT_EQ(tracker_->Live("Buffer"), 0u);
  }

  // Drawing the old geometry must not read the released buffer: the video is left out.
  for (int i = 0; i < 2; ++i) {
    // This geometry needs exactly the 16 bytes that FrameSize() still reports, so a check of the
    // size alone would let the draw read a released buffer.
    err = ren.DrawFrame(6, 1, 16, true);
    if (base::Is(err, ErrSwapchainOutOfDate)) err = ren.RecreateSwapchain();
    EXPECT_FALSE(err) << err.Text();
  }
  // A frame of the old size finds no buffer to copy into: it is re-created.
  V210Frame small = PackV210(6, 1, [](uint32_t x, uint32_t) { return YCbCr{uint16_t(64 + x), 512, 512}; });
  // The size has not changed, so the renderer has to notice the missing buffer itself instead of
  // skipping the re-creation.
  ASSERT_FALSE(ren.StageFrame(small.Bytes, small.Width, small.Height, small.StrideBytes));
  EXPECT_EQ(stagingBytes(ren), small.Bytes);
  EXPECT_TRUE(tracker_->Problems().empty());
}

TEST_F(WindowTest, GeometryThatDoesNotFitTheBufferIsNotDrawn) {
  auto r = newRenderer(6, 1, 16);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  V210Frame f = BarsFrame(kWidth, kHeight, kBars100, kStride640);
  // The buffer now holds 360 * 1792 = 645120 bytes; a 361st line would be read past its end.
  ASSERT_FALSE((*r)->StageFrame(f.Bytes, f.Width, f.Height, f.StrideBytes));
  // A caller that passes more lines or a shorter stride than were staged gets the background only.
  EXPECT_EQ(drawUntil(**r, nullptr, [&](const Xvfb::Image&) { return std::string(); }), "");
  for (auto [w, h, s] :
       {std::tuple{kWidth, kHeight + 1, int(kStride640)}, std::tuple{kWidth, kHeight, 1600}}) {
    // 361 lines need 646912 bytes, more than were staged. A stride of 1600 holds 100 groups, or
    // 600 pixels, too few for 640. Neither is an error: the frame is drawn without the video.
    base::Error err = (*r)->DrawFrame(uint32_t(w), uint32_t(h), uint32_t(s), true);
    if (base::Is(err, ErrSwapchainOutOfDate)) continue;
    ASSERT_FALSE(err) << err.Text();
    ASSERT_FALSE((*r)->WaitIdle());
    auto img = XvfbEnvironment::Server().CaptureWindow(title_);
    ASSERT_TRUE(img.has_value()) << img.error().Text();
    // Column 40 lies in the white bar, so video drawn by mistake would show 255 there and not the
    // clear colour.
    EXPECT_EQ(checkColor(*img, 40, 180, 6, 8, 10, 1), "") << w << "x" << h << " stride " << s;
  }
}

TEST_F(WindowTest, SuboptimalAcquisitionDrawsNothingAndFramesContinueAfterTheRebuild) {
  auto r = newRenderer();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  Renderer& ren = **r;
  int overlay = 0;
  ren.ImGuiDraw = [&](VkCommandBuffer) { ++overlay; };
  ASSERT_FALSE(ren.DrawFrame(1, 1, 16, false));
  // Presents are made on another thread; without this wait the count below could be read before
  // the first one was made.
  ASSERT_FALSE(ren.WaitIdle());  // the present has run
  const int presents = tracker_->Calls("vkQueuePresentKHR");
  const int submits = tracker_->Calls("vkQueueSubmit");
  const int drawn = overlay;

  // The driver really acquires an image (signalling imageAvailable) but reports it suboptimal.
  tracker_->AcquireResult = [](VkResult r) { return r == VK_SUCCESS ? VK_SUBOPTIMAL_KHR : r; };
  base::Error err = ren.DrawFrame(1, 1, 16, false);
  EXPECT_TRUE(base::Is(err, ErrSwapchainOutOfDate)) << err.Text();
  EXPECT_EQ(overlay, drawn) << "nothing recorded";
  // Waits again, so a present queued by mistake would have been made and counted by now.
  ASSERT_FALSE(ren.WaitIdle());
  EXPECT_EQ(tracker_->Calls("vkQueuePresentKHR"), presents) << "nothing presented";
  // The acquisition signalled a semaphore. It has to be waited on before it can be used for
  // another acquisition, and only a submission can do that.
  EXPECT_EQ(tracker_->Calls("vkQueueSubmit"), submits + 1) << "one empty submission consumes the signal";
  tracker_->AcquireResult = nullptr;

  ASSERT_FALSE(ren.RecreateSwapchain());
  // Three frames are more than the two frame slots, so the slot whose image was given up is used
  // again and must still work.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(ren.DrawFrame(1, 1, 16, false));
  EXPECT_EQ(overlay, drawn + 3);
}

TEST_F(WindowTest, AcquisitionResults) {
  auto r = newRenderer();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  Renderer& ren = **r;
  struct Case {
    VkResult result;
    const char* want;  // null: ErrSwapchainOutOfDate
  };
  // VK_TIMEOUT and VK_NOT_READY are not negative error codes, yet no image was acquired, so they
  // must be reported like failures. Only an outdated swapchain becomes the error that asks for a
  // rebuild.
  const std::vector<Case> cases = {
      {VK_ERROR_OUT_OF_DATE_KHR, nullptr},
      {VK_TIMEOUT, "acquire: VK_TIMEOUT"},
      {VK_NOT_READY, "acquire: VK_NOT_READY"},
      {VK_ERROR_DEVICE_LOST, "acquire: VK_ERROR_DEVICE_LOST"},
      {VK_ERROR_SURFACE_LOST_KHR, "acquire: VkResult(-1000000000)"},
  };
  for (const auto& c : cases) {
    const int submits = tracker_->Calls("vkQueueSubmit");
    const int resets = tracker_->Calls("vkResetFences");
    // Set for one draw only. The driver is not called, so its swapchain stays usable and the draw
    // at the end of the loop needs no rebuild.
    tracker_->AcquireFake = c.result;
    base::Error err = ren.DrawFrame(1, 1, 16, false);
    tracker_->AcquireFake.reset();
    if (c.want) {
      EXPECT_EQ(err.Text(), c.want);
    } else {
      EXPECT_TRUE(base::Is(err, ErrSwapchainOutOfDate)) << err.Text();
    }
    // Without an image there is nothing to draw into, so no submission may be made, not even an
    // empty one as for a suboptimal image.
    EXPECT_EQ(tracker_->Calls("vkQueueSubmit"), submits);
    EXPECT_EQ(tracker_->Calls("vkResetFences"), resets)
        << "the fence stays signalled when nothing is submitted";
    // A fence that was reset but never submitted would not signal again, and a later draw waiting
    // on that slot would hang.
    ASSERT_FALSE(ren.DrawFrame(1, 1, 16, false)) << "the next frame draws normally";
  }
}

TEST_F(WindowTest, PresentationResults) {
  auto r = newRenderer();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  Renderer& ren = **r;
  struct Case {
    VkResult result;
    const char* want;
  };
  // A null want stands for ErrSwapchainOutOfDate, which a suboptimal and an outdated present both
  // lead to. Other failures keep their own text.
  const std::vector<Case> cases = {
      {VK_SUBOPTIMAL_KHR, nullptr},
      {VK_ERROR_OUT_OF_DATE_KHR, nullptr},
      {VK_ERROR_DEVICE_LOST, "present: VK_ERROR_DEVICE_LOST"},
      {VK_ERROR_SURFACE_LOST_KHR, "present: VkResult(-1000000000)"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(ren.WaitIdle());  // no present in hand while the override changes
    tracker_->PresentResult = [&](VkResult) { return c.result; };
    ASSERT_FALSE(ren.DrawFrame(1, 1, 16, false)) << "the present runs after the draw returned";
    // The result must have been taken from the override before it is cleared on the next line.
    ASSERT_FALSE(ren.WaitIdle());
    tracker_->PresentResult = nullptr;
    const int submits = tracker_->Calls("vkQueueSubmit");
    const int acquisitions = tracker_->Calls("vkAcquireNextImageKHR");
    // The next draw reports the present's result and draws nothing.
    base::Error err = ren.DrawFrame(1, 1, 16, false);
    // The pending result is looked at before anything else: neither an acquisition nor a
    // submission may take place in that call.
    EXPECT_EQ(tracker_->Calls("vkQueueSubmit"), submits);
    EXPECT_EQ(tracker_->Calls("vkAcquireNextImageKHR"), acquisitions);
    if (c.want) {
      EXPECT_EQ(err.Text(), c.want);
    } else {
      EXPECT_TRUE(base::Is(err, ErrSwapchainOutOfDate)) << err.Text();
    }
    // The error has been handed out by now, so the rebuild goes ahead, even after a device loss
    // that existed only in the override.
    ASSERT_FALSE(ren.RecreateSwapchain());
    ASSERT_FALSE(ren.DrawFrame(1, 1, 16, false));
  }
  // A failed present that no draw has reported yet stops the rebuild instead of being lost.
  ASSERT_FALSE(ren.WaitIdle());
  // Here the failure is not followed by another draw, so RecreateSwapchain is the first call that
  // can report it.
  tracker_->PresentResult = [](VkResult) { return VK_ERROR_DEVICE_LOST; };
  ASSERT_FALSE(ren.DrawFrame(1, 1, 16, false));
  ASSERT_FALSE(ren.WaitIdle());
  tracker_->PresentResult = nullptr;
  EXPECT_EQ(ren.RecreateSwapchain().Text(), "present: VK_ERROR_DEVICE_LOST");
  // Reporting clears the stored result; otherwise the renderer could never be rebuilt after one
  // failed present.
  EXPECT_FALSE(ren.RecreateSwapchain()) << "reported once";
}

// The validation layer allocates on every call; this one counts the renderer's allocations only.
class UnvalidatedWindowTest : public WindowTest {
 protected:
  // WindowTest::SetUp calls this before it makes the Vulkan context, so the layer is left out from
  // the start.
  bool validate() const override { return false; }
};

TEST_F(UnvalidatedWindowTest, SteadyStateDrawingAndStagingAllocateNothing) {
  // The driver's own dispatch: the tracker keeps books on the heap.
  auto r = New(gpu_->vk, gpu_->pd, gpu_->dev, gpu_->queue, gpu_->surface, window_, gpu_->family, 1, 1, 16,
               RendererOptions{TileDecode::Shader});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  Renderer& ren = **r;
  int overlay = 0;
  ren.ImGuiDraw = [&overlay](VkCommandBuffer) { ++overlay; };
  V210Frame f = BarsFrame(kWidth, kHeight, kBars75, kStride640);
  ASSERT_FALSE(ren.StageFrame(f.Bytes, f.Width, f.Height, f.StrideBytes));
  // Warm-up: allocations made on first use, by the renderer or the driver, happen here and are not
  // counted.
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(ren.DrawFrame(f.Width, f.Height, f.StrideBytes, true));
  size_t allocations = 0;
  {
    // Counting covers only the loop below; creating the renderer and packing the frame lie outside
    // it.
    AllocationScope scope;
    for (int i = 0; i < 30; ++i) {
      base::Error err = ren.StageFrame(f.Bytes, f.Width, f.Height, f.StrideBytes);
      if (!err) err = ren.DrawFrame(f.Width, f.Height, f.StrideBytes, true);
      if (err) {
        // An error also ends the loop, and this value makes the test fail; a count of zero from a
        // loop that stopped early would otherwise look like success.
        allocations = size_t(-1);
        break;
      }
    }
    if (allocations == 0) allocations = scope.Count();
  }
  EXPECT_EQ(allocations, 0u);
  // 5 warm-up draws and 30 counted ones: each recorded the overlay, so none was cut short and the
  // zero stands for real frames.
  EXPECT_EQ(overlay, 35);
}

}  // namespace
}  // namespace lumetta::renderer::testing
