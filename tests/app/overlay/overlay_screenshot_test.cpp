// The overlay drawn over a video frame in a real SDL3 window on a private Xvfb, through lavapipe,
// wired as the frame loop wires it: SDL events into the context, the panels between BeginFrame and
// EndFrame, and the backend's RecordDraw as the renderer's ImGuiDraw callback.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/overlay/layout.hpp"
#include "app/overlay/panels.hpp"
#include "imgui/context.hpp"
#include "imgui/overlay_font.hpp"
#include "imgui/vulkan_backend.hpp"
#include "overlay_harness.hpp"
#include "renderer/renderer.hpp"
#include "sdl/sdl.hpp"
#include "support/gpu_context.hpp"
#include "support/v210.hpp"
#include "support/xvfb.hpp"

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;
using renderer::testing::Xvfb;

constexpr int kW = 1280, kH = 720;

class OverlayScreenshotTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto x = Xvfb::Start();
    ASSERT_TRUE(x.has_value()) << x.error().Text();
    server_ = std::move(*x);
    server_->Export();
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    ASSERT_FALSE(sdl::Load());
    ASSERT_TRUE(sdl::Entries().SDL_Init(sdl::kInitVideo)) << sdl::GetError();
  }
  static void TearDownTestSuite() {
    if (sdl::Loaded()) sdl::Quit();
    server_.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(server_) << "no X server";
    window_ = sdl::CreateWindow(kTitle, kW, kH, sdl::kWindowVulkan | sdl::kWindowResizable);
    ASSERT_NE(window_, nullptr) << sdl::GetError();
    auto g = renderer::testing::GpuContext::Create(sdl::VulkanGetInstanceExtensions());
    ASSERT_TRUE(g.has_value()) << g.error().Text();
    gpu_ = std::move(*g);
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    ASSERT_TRUE(sdl::Entries().SDL_Vulkan_CreateSurface(window_, gpu_->instance, nullptr, &surface));
    ASSERT_FALSE(gpu_->CreateDevice(surface));

    // The frame loop's order: context and font, renderer, backend, callback.
    ctx_ = std::make_unique<imgui::Context>(imgui::Context::New());
    ctx_->IO().IniFilename = nullptr;  // a test leaves no layout file behind
    ASSERT_NE(imgui::AddOverlayFont(ctx_->IO()), nullptr);
    auto r = renderer::New(gpu_->vk, gpu_->pd, gpu_->dev, gpu_->queue, gpu_->surface, window_, gpu_->family,
                           1, 1, 4);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    renderer_ = std::move(*r);
    auto b = imgui::NewVulkanBackend(gpu_->vk, gpu_->pd, gpu_->dev, gpu_->queue, renderer_->CmdPool(),
                                     renderer_->RenderPass());
    ASSERT_TRUE(b.has_value()) << b.error().Text();
    backend_ = std::move(*b);
    renderer_->ImGuiDraw = [this](VkCommandBuffer cmd) { backend_.RecordDraw(cmd, ctx_->LastDrawData()); };
  }

  void TearDown() override {
    if (renderer_) (void)renderer_->WaitIdle();  // the present in hand, then the device
    if (gpu_ && gpu_->dev) gpu_->vk.DeviceWaitIdle(gpu_->dev);
    backend_.Destroy();
    if (renderer_) renderer_->Destroy();
    renderer_.reset();
    if (ctx_) ctx_->Destroy();
    if (gpu_) {
      EXPECT_THAT(gpu_->ValidationErrors(), ::testing::IsEmpty());
    }
    gpu_.reset();
    if (window_) sdl::DestroyWindow(window_);
  }

  // One frame-loop iteration: events, overlay frame, draw.
  base::Error iterate(const renderer::testing::V210Frame& frame) {
    sdl::Event e;
    while (sdl::Entries().SDL_PollEvent(&e)) ctx_->ProcessEvent(e);
    const VkExtent2D ext = renderer_->Extent();
    ctx_->BeginFrame(16ms, int32_t(ext.width), int32_t(ext.height));
    DrawOverlayPanels(flags_, ext.width, ext.height, feeds_, snapshots_, figures_, sender_, {});
    ctx_->EndFrame();
    base::Error err = renderer_->DrawFrame(frame.Width, frame.Height, frame.StrideBytes, true);
    if (base::Is(err, renderer::ErrSwapchainOutOfDate)) return renderer_->RecreateSwapchain();
    return err;
  }

  // Draws and captures the window until `check` finds nothing wrong with the capture (it returns
  // the problem, empty when there is none), at most 20 times: the X server may still show an
  // earlier picture. Returns the last problem. LUMETTA_OVERLAY_SHOT=<file.ppm> keeps the last
  // full-size screenshot for a look.
  std::string drawUntil(const renderer::testing::V210Frame& frame,
                        const std::function<std::string(const Xvfb::Image&)>& check) {
    std::string problem = "nothing drawn";
    for (int attempt = 0; attempt < 20 && !problem.empty(); ++attempt) {
      if (base::Error err = iterate(frame)) return "iteration failed: " + err.Text();
      // The present runs on the renderer's thread: the capture must come after it.
      if (base::Error err = renderer_->WaitIdle()) return "wait: " + err.Text();
      auto img = server_->CaptureWindow(kTitle);
      if (!img) {
        problem = img.error().Text();
        continue;
      }
      if (img->Width != uint32_t(kW) || img->Height != uint32_t(kH)) {
        problem = "window is " + std::to_string(img->Width) + "x" + std::to_string(img->Height);
        continue;
      }
      if (const char* keep = std::getenv("LUMETTA_OVERLAY_SHOT")) {
        if (FILE* f = std::fopen(keep, "wb")) {
          std::fprintf(f, "P6\n%u %u\n255\n", img->Width, img->Height);
          std::fwrite(img->Rgb.data(), 1, img->Rgb.size(), f);
          std::fclose(f);
        }
      }
      problem = check(*img);
    }
    return problem;
  }

  static constexpr const char* kTitle = "lumetta-overlay-screenshot";
  static inline std::unique_ptr<Xvfb> server_;
  sdl::Window* window_ = nullptr;
  std::unique_ptr<renderer::testing::GpuContext> gpu_;
  std::unique_ptr<imgui::Context> ctx_;
  std::unique_ptr<renderer::Renderer> renderer_;
  imgui::VulkanBackend backend_;

  OverlayWindowFlags flags_;
  FeedEditorState feeds_ =
      NewFeedEditorState("/dev/shm/mxl", "5fbec3b1-1b0f-417d-9059-8b94a47197ed", "", "", false);
  OverlaySnapshots snapshots_;
  FrameLoopFigures figures_;
  testing::RecordingSender sender_;
};

bool near(const uint8_t* px, float r, float g, float b, int tol) {
  auto c = [](float v) { return int(std::lround(v * 255.0f)); };
  return std::abs(px[0] - c(r)) <= tol && std::abs(px[1] - c(g)) <= tol && std::abs(px[2] - c(b)) <= tol;
}

TEST_F(OverlayScreenshotTest, SettingsWindowOverTheVideo) {
  // 100% bars, 1920x1080 fitted into 1280x720: eight bars of 160 pixels, full height.
  const auto frame = renderer::testing::BarsFrame(1920, 1080, renderer::testing::kBars100);
  ASSERT_FALSE(renderer_->StageFrame(frame.Bytes, frame.Width, frame.Height, frame.StrideBytes));
  flags_.statsWindowOpen = true;

  const std::string problem = drawUntil(frame, [](const Xvfb::Image& img) {
    std::string problem;
    // Beside the Settings window (45 % of the width), below the 550-pixel Stats window: the bars.
    const uint32_t settingsWidth = uint32_t(settingsPanelRect(kW, kH).Width);
    for (int bar = 4; bar < 8; ++bar) {
      const auto want = renderer::testing::DecodePixel(renderer::testing::kBars100[bar]);
      const uint32_t x = bar * 160 + 80;
      if (!near(img.At(x, 650), want.R, want.G, want.B, 3))
        problem = "bar " + std::to_string(bar) + " not visible";
    }
    // Inside the Settings window its dark background covers the bars...
    const uint8_t* bg = img.At(settingsWidth - 50, 650);
    if (bg[0] > 40 || bg[1] > 40 || bg[2] > 40) problem = "no Settings window background at the bottom";
    // ...and its texts are drawn: bright glyph pixels in the upper part of the window.
    int bright = 0;
    for (uint32_t y = 20; y < 400; ++y)
      for (uint32_t x = 0; x < settingsWidth; ++x) {
        const uint8_t* p = img.At(x, y);
        if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++bright;
      }
    if (bright < 500)
      problem = "only " + std::to_string(bright) + " bright text pixels in the Settings window";
    // The Stats window in the top-right corner covers the bars there too.
    const uint8_t* stats = img.At(1200, 500);
    if (stats[0] > 40 || stats[1] > 40 || stats[2] > 40) problem = "no Stats window at (1200, 500)";
    return problem;
  });
  EXPECT_EQ(problem, "");
  EXPECT_TRUE(sender_.sent.empty());
}

TEST_F(OverlayScreenshotTest, LevelMetersAndASilenceTagOverTheVideo) {
  const auto frame = renderer::testing::BarsFrame(1920, 1080, renderer::testing::kBars100);
  ASSERT_FALSE(renderer_->StageFrame(frame.Bytes, frame.Width, frame.Height, frame.StrideBytes));
  flags_.settingsWindowOpen = false;
  flags_.levelsWindowOpen = true;
  snapshots_.media.Video.Available = true;
  snapshots_.media.Video.Width = 1920;
  snapshots_.media.Video.Height = 1080;
  // Channel 0 at -24 dBFS RMS (a green bar), channel 1 silent; the silence alarm is on.
  snapshots_.levels.channels = {{-20.0, -24.0, -10.0, false}, {}};
  snapshots_.levels.flowChannels = 2;
  snapshots_.alarms.silence = true;

  const std::string problem = drawUntil(frame, [](const Xvfb::Image& img) {
    std::string problem;
    // The red tag in the picture's top-left corner, over the white bar.
    int red = 0;
    for (uint32_t y = 10; y < 40; ++y)
      for (uint32_t x = 10; x < 100; ++x) {
        const uint8_t* p = img.At(x, y);
        if (p[0] > 170 && p[1] < 60 && p[2] < 60) ++red;
      }
    if (red < 300) problem = "only " + std::to_string(red) + " red tag pixels in the top-left corner";
    // The Levels window in the bottom-right corner with channel 0's green RMS bar.
    int green = 0;
    for (uint32_t y = kH / 3; y < uint32_t(kH); ++y)
      for (uint32_t x = kW / 2; x < uint32_t(kW); ++x) {
        const uint8_t* p = img.At(x, y);
        if (std::abs(p[0] - 40) < 20 && std::abs(p[1] - 190) < 20 && std::abs(p[2] - 70) < 20) ++green;
      }
    if (green < 200) problem += " only " + std::to_string(green) + " green meter pixels";
    return problem;
  });
  EXPECT_EQ(problem, "");
}

TEST_F(OverlayScreenshotTest, TheTimeCodeStripAndTheDataTagsOverTheVideo) {
  const auto frame = renderer::testing::BarsFrame(1920, 1080, renderer::testing::kBars100);
  ASSERT_FALSE(renderer_->StageFrame(frame.Bytes, frame.Width, frame.Height, frame.StrideBytes));
  flags_.settingsWindowOpen = false;
  snapshots_.media.Video.Available = true;
  snapshots_.media.Video.Width = 1920;
  snapshots_.media.Video.Height = 1080;
  playback::DataSnapshot& d = snapshots_.data;
  d.HasStatus = true;
  d.Status.State = playback::StatePlaying;
  d.HasData = true;
  d.State.Timecode = anc::Timecode{10, 20, 31, 15, false};
  d.State.CaptionData = true;
  d.State.TimecodeStopped = true;

  // White glyphs at the bottom centre, above the hotkey hint (over the green and magenta bars, which
  // have no white), and the red "TC STOPPED" tag in the picture's top-right corner (over the blue bar).
  auto whiteAtTheBottom = [](const Xvfb::Image& img) {
    int white = 0;
    for (uint32_t y = 600; y < uint32_t(kH) - 50; ++y)
      for (uint32_t x = 480; x < 800; ++x) {
        const uint8_t* p = img.At(x, y);
        white += p[0] > 200 && p[1] > 200 && p[2] > 200;
      }
    return white;
  };
  std::string problem = drawUntil(frame, [&](const Xvfb::Image& img) {
    std::string problem;
    if (const int white = whiteAtTheBottom(img); white < 150)
      problem = "only " + std::to_string(white) + " white time code pixels at the bottom";
    int red = 0;
    for (uint32_t y = 10; y < 40; ++y)
      for (uint32_t x = kW - 200; x < uint32_t(kW); ++x) {
        const uint8_t* p = img.At(x, y);
        red += p[0] > 170 && p[1] < 60 && p[2] < 60;
      }
    if (red < 300) problem += " only " + std::to_string(red) + " red tag pixels in the top-right corner";
    return problem;
  });
  EXPECT_EQ(problem, "");

  // T hides the strip: the bars alone at the bottom.
  flags_.timecodeStripShown = false;
  problem = drawUntil(frame, [&](const Xvfb::Image& img) {
    const int white = whiteAtTheBottom(img);
    return white == 0 ? std::string() : std::to_string(white) + " white pixels left at the bottom";
  });
  EXPECT_EQ(problem, "");
}

}  // namespace
}  // namespace lumetta::app
