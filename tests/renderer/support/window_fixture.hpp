#pragma once
// A real SDL3 window on a private Xvfb display with a lavapipe device that can present to it. The
// renderer under test gets the tracker's dispatch, so every object it makes is accounted for.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "renderer/renderer.hpp"
#include "sdl/sdl.hpp"
#include "support/gpu_context.hpp"
#include "support/v210.hpp"
#include "support/vk_tracker.hpp"
#include "support/xvfb.hpp"

namespace lumetta::renderer::testing {

// Starts Xvfb, loads the real SDL3 and initialises its video for the whole test program.
class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  // Whether the Vulkan validation layer (when installed) checks the test.
  virtual bool validate() const { return true; }
  static const Xvfb& Server();
};

class WindowTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 640, kHeight = 360;

  void SetUp() override;
  void TearDown() override;
  // Whether the Vulkan validation layer (when installed) checks the test.
  virtual bool validate() const { return true; }

  // The shader decode unless said otherwise: most tests look at its staging buffers.
  base::Result<std::unique_ptr<Renderer>> newRenderer(uint32_t width = 1, uint32_t height = 1,
                                                      uint32_t stride = 4,
                                                      TileDecode decode = TileDecode::Shader);
  void pumpEvents();
  // Resizes the window and waits until the X server has applied it.
  void resizeWindow(int w, int h);
  // Draws until the window shows what `check` accepts (it returns an empty text then, else what
  // is wrong); presentation reaches the X server asynchronously.
  std::string drawUntil(Renderer& r, const V210Frame* frame,
                        const std::function<std::string(const Xvfb::Image&)>& check);
  // The same with any draw (DrawTiles, for instance).
  std::string drawUntil(Renderer& r, const std::function<base::Error()>& draw,
                        const std::function<std::string(const Xvfb::Image&)>& check);

  std::string title_;
  sdl::Window* window_ = nullptr;
  std::unique_ptr<GpuContext> gpu_;
  std::unique_ptr<VkTracker> tracker_;
};

}  // namespace lumetta::renderer::testing
