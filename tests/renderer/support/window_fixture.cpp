/*
 * Starts one X server and SDL for the whole test program, then gives each test its own window,
 * Vulkan context and tracker, with helpers to resize the window and to draw until a screenshot is
 * accepted. XvfbEnvironment::SetUp has to come first: WindowTest::SetUp stops when g_server is
 * empty. Renderers made by newRenderer call Vulkan through the tracker, so a test must have
 * released them before TearDown drops the tracker, the context and the window, in that order.
 */
#include "support/window_fixture.hpp"

#include <dlfcn.h>

namespace lumetta::renderer::testing {

namespace {
std::unique_ptr<Xvfb> g_server;
}

void XvfbEnvironment::SetUp() {
  auto x = Xvfb::Start();
  ASSERT_TRUE(x.has_value()) << x.error().Text();
  g_server = std::move(*x);
  // DISPLAY has to point at this server before SDL_Init, which opens its connection to the
  // display.
  g_server->Export();
  setenv("SDL_AUDIO_DRIVER", "dummy", 1);
  base::Error err = sdl::Load();
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(sdl::Entries().SDL_Init(sdl::kInitVideo)) << sdl::GetError();
}

void XvfbEnvironment::TearDown() {
  // SDL quits while the server still runs, so it can close its windows and connection. The check
  // covers a SetUp that stopped before SDL was loaded.
  if (sdl::Loaded()) sdl::Quit();
  g_server.reset();
}

const Xvfb& XvfbEnvironment::Server() {
  return *g_server;
}

void WindowTest::SetUp() {
  ASSERT_TRUE(g_server) << "no X server";
  // CaptureWindow finds the window by this title, so it carries the test's name.
  title_ = std::string("lumetta-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  window_ = sdl::CreateWindow(title_, kWidth, kHeight, sdl::kWindowVulkan | sdl::kWindowResizable);
  ASSERT_NE(window_, nullptr) << sdl::GetError();
  pumpEvents();
  std::vector<std::string> exts = sdl::VulkanGetInstanceExtensions();
  ASSERT_FALSE(exts.empty());
  // Under ThreadSanitizer the layer stays out: uninstrumented, it reports its own locking, while
  // the renderer's present thread is what the run is for.
#if defined(__SANITIZE_THREAD__)
  const bool layer = false;
#else
  const bool layer = validate();
#endif
  auto g = GpuContext::Create(exts, layer);
  ASSERT_TRUE(g.has_value()) << g.error().Text();
  gpu_ = std::move(*g);
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  ASSERT_TRUE(sdl::Entries().SDL_Vulkan_CreateSurface(window_, gpu_->instance, nullptr, &surface))
      << sdl::GetError();
  base::Error err = gpu_->CreateDevice(surface);
  ASSERT_FALSE(err) << err.Text();
  // The fixture's own instance, surface and device are made through gpu_->vk, so the tracker's
  // Live() counts only what the renderer creates.
  tracker_ = std::make_unique<VkTracker>(gpu_->vk);
}

void WindowTest::TearDown() {
  // GoogleTest runs TearDown even when SetUp stopped at a failed ASSERT, hence the null checks
  // here and below.
  if (gpu_ && gpu_->dev) gpu_->vk.DeviceWaitIdle(gpu_->dev);
  if (gpu_) {
    for (const std::string& e : gpu_->ValidationErrors()) ADD_FAILURE() << "Vulkan validation: " << e;
  }
  tracker_.reset();
  gpu_.reset();
  if (window_) sdl::DestroyWindow(window_);
  pumpEvents();
}

base::Result<std::unique_ptr<Renderer>> WindowTest::newRenderer(uint32_t width, uint32_t height,
                                                                uint32_t stride, TileDecode decode) {
  return New(tracker_->Wrapped(), gpu_->pd, gpu_->dev, gpu_->queue, gpu_->surface, window_, gpu_->family,
             width, height, stride, RendererOptions{decode});
}

void WindowTest::pumpEvents() {
  sdl::Event e;
  while (sdl::Entries().SDL_PollEvent(&e)) {
  }
}

void WindowTest::resizeWindow(int w, int h) {
  // Test-only SDL calls outside the binding's table; SDL3 is loaded globally.
  using SetSize = bool (*)(sdl::Window*, int, int);
  using Sync = bool (*)(sdl::Window*);
  auto setSize = reinterpret_cast<SetSize>(dlsym(RTLD_DEFAULT, "SDL_SetWindowSize"));
  auto sync = reinterpret_cast<Sync>(dlsym(RTLD_DEFAULT, "SDL_SyncWindow"));
  ASSERT_NE(setSize, nullptr);
  ASSERT_NE(sync, nullptr);
  ASSERT_TRUE(setSize(window_, w, h)) << sdl::GetError();
  sync(window_);
  pumpEvents();
  int pw = 0, ph = 0;
  ASSERT_TRUE(sdl::Entries().SDL_GetWindowSizeInPixels(window_, &pw, &ph));
  // Tests compute picture columns from the size they asked for, so any other resulting size ends
  // the test here.
  ASSERT_EQ(pw, w);
  ASSERT_EQ(ph, h);
}

std::string WindowTest::drawUntil(Renderer& r, const V210Frame* frame,
                                  const std::function<std::string(const Xvfb::Image&)>& check) {
  return drawUntil(
      r,
      [&] {
        return frame ? r.DrawFrame(frame->Width, frame->Height, frame->StrideBytes, true)
                     : r.DrawFrame(1, 1, 16, false);
      },
      check);
}

std::string WindowTest::drawUntil(Renderer& r, const std::function<base::Error()>& draw,
                                  const std::function<std::string(const Xvfb::Image&)>& check) {
  std::string last = "nothing drawn";
  // A rebuild and a failed capture each use up one of the 20 attempts; an error from drawing,
  // rebuilding or waiting ends the loop at once.
  for (int attempt = 0; attempt < 20; ++attempt) {
    base::Error err = draw();
    if (base::Is(err, ErrSwapchainOutOfDate)) {
      err = r.RecreateSwapchain();
      if (err) return "rebuild: " + err.Text();
      continue;
    }
    if (err) return "draw: " + err.Text();
    // The present runs on the renderer's thread: the capture must come after it.
    if (base::Error idle = r.WaitIdle()) return "wait: " + idle.Text();
    auto img = XvfbEnvironment::Server().CaptureWindow(title_);
    if (!img) {
      last = img.error().Text();
      continue;
    }
    last = check(*img);
    if (last.empty()) return last;
  }
  return last;
}

}  // namespace lumetta::renderer::testing
