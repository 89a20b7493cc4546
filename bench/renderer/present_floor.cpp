// What presenting a window costs on this driver before any decoding: the renderer draws at a fixed
// rate into a window of the given size on the display in DISPLAY, and the program reports its CPU
// time per presented frame as one JSON line. Modes:
//   clear   the render pass's clear and nothing else (the renderer without video or overlay);
//   flat    one full-window triangle with a constant-colour fragment shader;
//   decode  a v210 frame of --picture's size staged and decoded every frame (the product's draw,
//           without MXL, the overlay and the frame loop);
//   tiles   --tiles frames of --picture's size, each staged into its cell of the grid a
//           multiviewer uses for that count, and all drawn every frame.
// --decode auto|shader|cpu chooses the renderer's decode (decode and tiles modes).
// Usage: present_floor [--mode flat] [--window 1920x1080] [--picture 1920x1080] [--rate 50/1]
//                      [--seconds 20] [--tiles 4] [--decode auto]
// bench/e2e/e2e_bench.py --floor runs it next to the GStreamer pipeline.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/core/tile_layout.hpp"
#include "renderer/decode.hpp"
#include "renderer/pipeline_parts.hpp"
#include "renderer/renderer.hpp"
#include "renderer/vk_error.hpp"
#include "renderer_floor_shaders.hpp"
#include "sdl/sdl.hpp"
#include "support/gpu_context.hpp"
#include "support/v210.hpp"

namespace lumetta::renderer::testing {
namespace {

struct Options {
  std::string mode = "flat";
  int width = 1920, height = 1080;
  int picW = 1920, picH = 1080;
  int rateNum = 50, rateDen = 1;
  double seconds = 20;
  double warmup = 2;
  int tiles = 4;
  TileDecode decode = TileDecode::Auto;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--mode") {
      o.mode = value;
    } else if (key == "--window") {
      if (std::sscanf(value.c_str(), "%dx%d", &o.width, &o.height) != 2) return false;
    } else if (key == "--picture") {
      if (std::sscanf(value.c_str(), "%dx%d", &o.picW, &o.picH) != 2) return false;
    } else if (key == "--rate") {
      if (std::sscanf(value.c_str(), "%d/%d", &o.rateNum, &o.rateDen) != 2) return false;
    } else if (key == "--seconds") {
      o.seconds = std::atof(value.c_str());
    } else if (key == "--tiles") {
      o.tiles = std::atoi(value.c_str());
    } else if (key == "--decode") {
      auto d = ParseTileDecode(value);
      if (!d) return false;
      o.decode = *d;
    } else {
      return false;
    }
  }
  return (argc % 2 == 1) &&
         (o.mode == "clear" || o.mode == "flat" || o.mode == "decode" || o.mode == "tiles") && o.tiles >= 1 &&
         o.tiles <= int(kMaxTiles) && o.width > 0 && o.height > 0 && o.picW > 0 && o.picW <= 8192 &&
         o.picH > 0 && o.picH <= 8192 && o.rateNum > 0 && o.rateDen > 0 && o.seconds > 0;
}

// User plus system time of all threads in this process, so threads a driver runs here are
// included, while the display server's work is not.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The flat pipeline on the renderer's render pass: the decode's full-window triangle, no inputs.
struct FlatPipeline {
  const Dispatch* vk = nullptr;
  VkDevice dev = VK_NULL_HANDLE;
  VkShaderModule vert = VK_NULL_HANDLE, frag = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;

  // Stores each handle as soon as it exists, so when a later step fails the destructor can release
  // what was made so far. Only a pointer to the dispatch table is kept; it must outlive this
  // object.
  base::Error Create(const Dispatch& d, VkDevice device, VkRenderPass renderPass) {
    vk = &d;
    dev = device;
    auto v = createShaderModule(d, dev, decodeVertexShader());
    if (!v) return v.error();
    vert = *v;
    auto f = createShaderModule(d, dev, floor_shaders::flat_frag_spv);
    if (!f) return f.error();
    frag = *f;
    VkPipelineLayoutCreateInfo li{};
    li.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    if (VkResult r = d.CreatePipelineLayout(dev, &li, nullptr, &layout); r != VK_SUCCESS)
      return VkError("vkCreatePipelineLayout", r);
    GraphicsPipelineDesc desc;
    desc.Layout = layout;
    desc.RenderPass = renderPass;
    desc.Vert = vert;
    desc.Frag = frag;
    auto p = createGraphicsPipeline(d, dev, desc);
    if (!p) return p.error();
    pipeline = *p;
    return {};
  }
  ~FlatPipeline() {
    // vk is still null when Create was never called, as in the clear and decode modes.
    if (!vk) return;
    if (pipeline) vk->DestroyPipeline(dev, pipeline, nullptr);
    if (layout) vk->DestroyPipelineLayout(dev, layout, nullptr);
    if (frag) vk->DestroyShaderModule(dev, frag, nullptr);
    if (vert) vk->DestroyShaderModule(dev, vert, nullptr);
  }
};

int run(const Options& o) {
  auto fail = [](const std::string& what) {
    std::fprintf(stderr, "present_floor: %s\n", what.c_str());
    return 1;
  };
  if (base::Error err = sdl::Load()) return fail(err.Text());
  if (!sdl::Entries().SDL_Init(sdl::kInitVideo)) return fail("SDL_Init: " + sdl::GetError());
  sdl::Window* window = sdl::CreateWindow("lumetta-floor", o.width, o.height, sdl::kWindowVulkan);
  if (!window) return fail("SDL_CreateWindow: " + sdl::GetError());
  auto gpu = GpuContext::Create(sdl::VulkanGetInstanceExtensions(), /*validate=*/false);
  if (!gpu) return fail(gpu.error().Text());
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (!sdl::Entries().SDL_Vulkan_CreateSurface(window, (*gpu)->instance, nullptr, &surface))
    return fail("SDL_Vulkan_CreateSurface: " + sdl::GetError());
  if (base::Error err = (*gpu)->CreateDevice(surface)) return fail(err.Text());
  GpuContext& g = **gpu;
  // The usual v210 stride: lines padded to 128 bytes (48 pixels).
  const auto picW = uint32_t(o.picW), picH = uint32_t(o.picH), picStride = (picW + 47) / 48 * 128;
  int status = 0;
  {
    auto r = New(g.vk, g.pd, g.dev, g.queue, g.surface, window, g.family, picW, picH, picStride,
                 RendererOptions{o.decode});
    if (!r) return fail(r.error().Text());
    Renderer& ren = **r;
    FlatPipeline flat;
    if (o.mode == "flat") {
      if (base::Error err = flat.Create(g.vk, g.dev, ren.RenderPass())) return fail(err.Text());
      ren.ImGuiDraw = [&](VkCommandBuffer cmd) {
        g.vk.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, flat.pipeline);
        g.vk.CmdDraw(cmd, 3, 1, 0, 0);
      };
    }
    const V210Frame frame = BarsFrame(picW, picH, kBars75, picStride);
    const bool decode = o.mode == "decode";
    const bool tiled = o.mode == "tiles";
    std::vector<TileView> views;
    // The app's own layout of the tiles in the window.
    auto layout = [&] {
      views.clear();
      const VkExtent2D e = ren.Extent();
      const std::vector<app::PictureSize> pictures(size_t(o.tiles), app::PictureSize{picW, picH});
      const std::vector<app::TileCell> cells =
          app::layoutTiles(app::gridForTileCount(size_t(o.tiles)), e.width, e.height, pictures);
      auto rect = [](const app::PixelRect& r) { return PixelRect{r.X, r.Y, r.Width, r.Height}; };
      for (size_t t = 0; t < cells.size(); ++t) {
        views.push_back(TileView{uint32_t(t), rect(cells[t].Cell), rect(cells[t].Picture), true});
      }
    };
    layout();

    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(o.rateDen) / double(o.rateNum)));
    const auto start = Clock::now();
    const auto measureFrom =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.warmup));
    const auto end =
        measureFrom + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    double cpu0 = 0;
    Clock::time_point wall0{};
    long frames = 0, rebuilds = 0;
    bool measuring = false;
    for (long i = 0;; ++i) {
      const auto due = start + i * period;
      if (due >= end) break;
      if (!measuring && due >= measureFrom) {
        measuring = true;
        cpu0 = cpuSeconds();
        wall0 = Clock::now();
      }
      std::this_thread::sleep_until(due);
      base::Error err;
      if (tiled) {
        for (const TileView& v : views) {
          if (!err) err = ren.StageTile(v.Tile, frame.Bytes, picW, picH, picStride, v.Picture);
        }
        if (!err) err = ren.DrawTiles(views);
      } else {
        if (decode) err = ren.StageFrame(frame.Bytes, picW, picH, picStride);
        if (!err) err = ren.DrawFrame(picW, picH, picStride, decode);
      }
      if (base::Is(err, ErrPresentBusy)) {
        err = {};  // the previous present is still running: this turn draws nothing, as in the app
      } else if (base::Is(err, ErrSwapchainOutOfDate)) {
        ++rebuilds;
        err = ren.RecreateSwapchain();
        layout();
      } else if (!err && measuring) {
        ++frames;
      }
      if (err) {
        status = fail(err.Text());
        break;
      }
    }
    (void)ren.WaitIdle();
    const double cpu = cpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    if (status == 0) {
      std::printf("%s\n",
                  fmt::format("{{\"mode\": \"{}\", \"decode\": \"{}\", \"tiles\": {}, \"window\": \"{}x{}\", "
                              "\"rate\": \"{}/{}\", \"seconds\": {:.1f}, "
                              "\"frames\": {}, \"rebuilds\": {}, \"fps\": {:.2f}, \"cpu_percent\": {:.1f}, "
                              "\"cpu_ms_per_frame\": {:.2f}}}",
                              o.mode, TileDecodeName(ren.Decode()), tiled ? o.tiles : 1, ren.Extent().width,
                              ren.Extent().height, o.rateNum, o.rateDen, wall, frames, rebuilds,
                              frames / wall, cpu * 100 / wall, frames ? cpu * 1000 / frames : 0.0)
                      .c_str());
    }
    ren.Destroy();
  }
  gpu->reset();
  sdl::DestroyWindow(window);
  sdl::Quit();
  return status;
}

}  // namespace
}  // namespace lumetta::renderer::testing

int main(int argc, char** argv) {
  lumetta::renderer::testing::Options o;
  if (!lumetta::renderer::testing::parse(argc, argv, o)) {
    std::fprintf(
        stderr,
        "usage: present_floor [--mode clear|flat|decode|tiles] [--window WxH] [--picture WxH] [--rate N/D] "
        "[--seconds S] [--tiles N] [--decode auto|shader|cpu]\n");
    return 2;
  }
  return lumetta::renderer::testing::run(o);
}
