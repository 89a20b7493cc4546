// Staging cost of a 1080p v210 frame against a plain memcpy of the same bytes, the heap
// allocations of DrawFrame in the steady state (on a private Xvfb display with lavapipe), and the
// CPU decode of a 1080p frame at tile sizes, from one frame in cache and from frames in memory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "renderer/cpu_decode.hpp"
#include "renderer/renderer.hpp"
#include "sdl/sdl.hpp"
#include "support/alloc_counter.hpp"
#include "support/gpu_context.hpp"
#include "support/v210.hpp"
#include "support/xvfb.hpp"

namespace lumetta::renderer::testing {
namespace {

// Three benchmarks share one Harness holding a virtual display, an SDL window, a GPU context, a
// renderer and a test frame. It is built on first use and before the timed loop, so setup is not
// measured. A setup failure is kept as text, and each benchmark checks it first and skips itself.
// Staging and memcpy report throughput over the same bytes, which makes them directly comparable.
// The stride is 1920 / 48 = 40 groups of 128 bytes.
constexpr uint32_t kW = 1920, kH = 1080, kStride = 5120;  // 5,529,600 bytes

struct Harness {
  std::unique_ptr<Xvfb> x;
  sdl::Window* window = nullptr;
  std::unique_ptr<GpuContext> gpu;
  std::unique_ptr<Renderer> r;
  V210Frame frame;
  std::string error;

  // Stops at the first failure with error set and the later members still null; the destructor
  // relies on those nulls to know how far setup got.
  Harness() {
    auto xs = Xvfb::Start();
    if (!xs) {
      error = xs.error().Text();
      return;
    }
    x = std::move(*xs);
    // Has to precede SDL_Init, which connects to the display.
    x->Export();
    if (base::Error err = sdl::Load()) {
      error = err.Text();
      return;
    }
    if (!sdl::Entries().SDL_Init(sdl::kInitVideo)) {
      error = "SDL_Init: " + sdl::GetError();
      return;
    }
    window = sdl::CreateWindow("lumetta-bench", 1280, 720, sdl::kWindowVulkan | sdl::kWindowResizable);
    if (!window) {
      error = "SDL_CreateWindow: " + sdl::GetError();
      return;
    }
    auto g = GpuContext::Create(sdl::VulkanGetInstanceExtensions(), /*validate=*/false);
    if (!g) {
      error = g.error().Text();
      return;
    }
    gpu = std::move(*g);
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    if (!sdl::Entries().SDL_Vulkan_CreateSurface(window, gpu->instance, nullptr, &surface)) {
      error = "SDL_Vulkan_CreateSurface: " + sdl::GetError();
      return;
    }
    if (base::Error err = gpu->CreateDevice(surface)) {
      error = err.Text();
      return;
    }
    auto ren =
        New(gpu->vk, gpu->pd, gpu->dev, gpu->queue, gpu->surface, window, gpu->family, kW, kH, kStride);
    if (!ren) {
      error = ren.error().Text();
      return;
    }
    r = std::move(*ren);
    frame = BarsFrame(kW, kH, kBars75, kStride);
  }

  // Tears down in reverse: renderer, context, window, then SDL. The display is the first member,
  // so it is destroyed last, after this body has finished with SDL.
  ~Harness() {
    if (r) (void)r->WaitIdle();  // the present in hand first: it uses the queue
    if (gpu && gpu->dev) gpu->vk.DeviceWaitIdle(gpu->dev);
    if (r) r->Destroy();
    r.reset();
    gpu.reset();
    if (window) sdl::DestroyWindow(window);
    // Setup may have failed before SDL was loaded, and then there is nothing to quit.
    if (sdl::Loaded()) sdl::Quit();
  }
};

Harness& harness() {
  static Harness h;
  return h;
}

void BM_StageFrame1080p(benchmark::State& state) {
  Harness& h = harness();
  if (!h.error.empty()) return state.SkipWithError(h.error.c_str());
  for (auto _ : state) {
    base::Error err = h.r->StageFrame(h.frame.Bytes, kW, kH, kStride);
    if (err) return state.SkipWithError(err.Text().c_str());
    benchmark::ClobberMemory();
  }
  // Iterations times frame size lets the library print bytes per second.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(h.frame.Bytes.size()));
}
BENCHMARK(BM_StageFrame1080p)->Unit(benchmark::kMicrosecond);

void BM_Memcpy1080p(benchmark::State& state) {
  Harness& h = harness();
  if (!h.error.empty()) return state.SkipWithError(h.error.c_str());
  std::vector<uint8_t> dst(h.frame.Bytes.size(), 1);  // touched, like the mapped frame buffer
  for (auto _ : state) {
    std::memcpy(dst.data(), h.frame.Bytes.data(), dst.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.size()));
}
BENCHMARK(BM_Memcpy1080p)->Unit(benchmark::kMicrosecond);

void BM_DrawFrame1080pIn720p(benchmark::State& state) {
  Harness& h = harness();
  if (!h.error.empty()) return state.SkipWithError(h.error.c_str());
  int overlay = 0;
  h.r->ImGuiDraw = [&overlay](VkCommandBuffer) { ++overlay; };
  // Staged once outside the loop, so every draw reuses this picture and the timing holds no
  // staging cost.
  if (base::Error err = h.r->StageFrame(h.frame.Bytes, kW, kH, kStride))
    return state.SkipWithError(err.Text().c_str());
  for (int i = 0; i < 3; ++i) (void)h.r->DrawFrame(kW, kH, kStride, true);  // warm-up
  size_t allocations = 0;
  for (auto _ : state) {
    AllocationScope scope;
    base::Error err = h.r->DrawFrame(kW, kH, kStride, true);
    // Read directly after DrawFrame, so allocations made by a swapchain rebuild below are not
    // charged to the frame.
    allocations += scope.Count();
    if (base::Is(err, ErrSwapchainOutOfDate)) err = h.r->RecreateSwapchain();
    if (err) return state.SkipWithError(err.Text().c_str());
  }
  (void)h.r->WaitIdle();
  // The harness outlives this function, while the hook holds a reference to the local overlay
  // counter.
  h.r->ImGuiDraw = nullptr;
  // An average in floating point, so a rare allocation still shows: 3 over 300 iterations gives
  // 0.01.
  state.counters["allocs_per_frame"] = benchmark::Counter(double(allocations) / double(state.iterations()));
}
BENCHMARK(BM_DrawFrame1080pIn720p)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Decodes the frames in turn at the benchmark's size (arguments 0 and 1).
void decodeInTurn(benchmark::State& state, const std::vector<V210Frame>& frames, CpuDecodeKernel kernel) {
  const auto outW = uint32_t(state.range(0)), outH = uint32_t(state.range(1));
  const bool portable = kernel == CpuDecodeKernel::Portable;
  std::vector<uint32_t> out(size_t(outW) * outH);
  CpuPictureDecoder d(kernel);
  state.SetLabel(portable || !cpuDecodeHasVectorKernel() ? "one by one" : "eight at a time");
  std::size_t next = 0;
  for (auto _ : state) {
    const V210Frame& frame = frames[next++ % frames.size()];
    base::Error err =
        d.Decode(frame.Bytes.data(), kW, kH, kStride, outW, outH, PackedFormat::Bgra8, out.data());
    if (err) return state.SkipWithError(err.Text().c_str());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_pixel"] =
      benchmark::Counter(double(outW) * outH * double(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The CPU decode of one 1080p frame at the size of a tile: 960x540 (2x2 grid of 1920x1080),
// 480x270 (4x4), 1920x1080 (one tile filling the window). No device needed.
void BM_CpuDecode1080pInto(benchmark::State& state) {
  static const std::vector<V210Frame> frame = {BarsFrame(kW, kH, kBars75, kStride)};
  decodeInTurn(state, frame, CpuDecodeKernel::Fastest);
}
BENCHMARK(BM_CpuDecode1080pInto)
    ->Args({960, 540})
    ->Args({480, 270})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMicrosecond);

// The same decode as a multiviewer meets it: each call reads another of 16 live frames, which
// together outgrow the last-level cache, so the sampled source lines come from memory; by the
// fastest kernel this processor has (third argument 0) and one pixel at a time (1).
void BM_CpuDecodeColdFrames(benchmark::State& state) {
  static const std::vector<V210Frame> frames(16, BarsFrame(kW, kH, kBars75, kStride));
  decodeInTurn(state, frames, state.range(2) ? CpuDecodeKernel::Portable : CpuDecodeKernel::Fastest);
}
BENCHMARK(BM_CpuDecodeColdFrames)
    ->ArgsProduct({{960}, {540}, {0, 1}})
    ->ArgsProduct({{480}, {270}, {0, 1}})
    ->ArgsProduct({{1920}, {1080}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumetta::renderer::testing
