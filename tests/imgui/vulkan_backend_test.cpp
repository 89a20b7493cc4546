// The overlay backend on a real Vulkan device (lavapipe): pixels drawn into an offscreen target built
// on the renderer's render pass, the state and draws it records, buffer growth, failure paths and
// the release order. Entries of the backend's dispatch table are wrapped to observe its calls.
#include "imgui/vulkan_backend.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "headless_gpu.hpp"
#include "imgui/context.hpp"
#include "imgui/draw_rules.hpp"
#include "imgui/overlay_font.hpp"
#include "support/alloc_counter.hpp"

namespace lumetta::imgui {
namespace {

using namespace std::chrono_literals;
using testing::HeadlessGpu;
using testing::OffscreenTarget;
using testing::Pixel;

// What the wrapped entries saw.
struct Calls {
  int bindPipeline = 0;
  int drawIndexed = 0;
  // Counts attempts, including those made to fail.
  int buffersCreated = 0;
  std::vector<VkRect2D> scissors;
  // Names in the order of the calls, which is what the release tests compare.
  std::vector<std::string> destroyed;
  // The fail switches are read at each call, so a test can flip them while a backend is alive.
  bool failCreateBuffer = false;
  bool failCreateImage = false;
  bool failPipeline = false;
  // Commands recorded into made-up command buffers stop here: what each bound as its vertex buffer.
  bool fakeCommands = false;
  std::vector<std::pair<VkCommandBuffer, VkBuffer>> vertexBinds;
};
// Vulkan entry points carry no user pointer, so the wrappers can reach their record only through a
// global. SetUp resets it for each test.
Calls g;
// The table the wrappers forward to. It is filled by instrumented, which must run before any
// wrapper is called.
renderer::Dispatch real;

// Counts first and then decides whether to forward, so the count also holds for made-up command
// buffers.
void VKAPI_CALL bindPipeline(VkCommandBuffer c, VkPipelineBindPoint p, VkPipeline pl) {
  ++g.bindPipeline;
  if (!g.fakeCommands) real.CmdBindPipeline(c, p, pl);
}
void VKAPI_CALL drawIndexed(VkCommandBuffer c, uint32_t n, uint32_t inst, uint32_t first, int32_t voff,
                            uint32_t fi) {
  ++g.drawIndexed;
  if (!g.fakeCommands) real.CmdDrawIndexed(c, n, inst, first, voff, fi);
}
// Stores the first rectangle of a call. The scissor that the offscreen target sets itself goes
// through the plain table and does not appear here.
void VKAPI_CALL setScissor(VkCommandBuffer c, uint32_t first, uint32_t n, const VkRect2D* r) {
  g.scissors.push_back(*r);
  if (!g.fakeCommands) real.CmdSetScissor(c, first, n, r);
}
void VKAPI_CALL bindVertexBuffers(VkCommandBuffer c, uint32_t first, uint32_t n, const VkBuffer* b,
                                  const VkDeviceSize* o) {
  if (g.fakeCommands) {
    g.vertexBinds.emplace_back(c, b[0]);  // only there: elsewhere the allocation count must stay clean
  } else {
    real.CmdBindVertexBuffers(c, first, n, b, o);
  }
}
void VKAPI_CALL bindIndexBuffer(VkCommandBuffer c, VkBuffer b, VkDeviceSize o, VkIndexType t) {
  if (!g.fakeCommands) real.CmdBindIndexBuffer(c, b, o, t);
}
void VKAPI_CALL pushConstants(VkCommandBuffer c, VkPipelineLayout l, VkShaderStageFlags s, uint32_t o,
                              uint32_t n, const void* v) {
  if (!g.fakeCommands) real.CmdPushConstants(c, l, s, o, n, v);
}
void VKAPI_CALL bindDescriptorSets(VkCommandBuffer c, VkPipelineBindPoint p, VkPipelineLayout l,
                                   uint32_t first, uint32_t n, const VkDescriptorSet* sets, uint32_t dn,
                                   const uint32_t* d) {
  if (!g.fakeCommands) real.CmdBindDescriptorSets(c, p, l, first, n, sets, dn, d);
}
VkResult VKAPI_CALL createBuffer(VkDevice d, const VkBufferCreateInfo* i, const VkAllocationCallbacks* a,
                                 VkBuffer* b) {
  ++g.buffersCreated;
  // Returns before writing the handle, as a failing driver would leave the caller without a usable
  // one.
  if (g.failCreateBuffer) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  return real.CreateBuffer(d, i, a, b);
}
VkResult VKAPI_CALL createImage(VkDevice d, const VkImageCreateInfo* i, const VkAllocationCallbacks* a,
                                VkImage* img) {
  if (g.failCreateImage) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
  return real.CreateImage(d, i, a, img);
}
VkResult VKAPI_CALL createPipelines(VkDevice d, VkPipelineCache c, uint32_t n,
                                    const VkGraphicsPipelineCreateInfo* i, const VkAllocationCallbacks* a,
                                    VkPipeline* p) {
  if (g.failPipeline) return VK_ERROR_OUT_OF_HOST_MEMORY;
  return real.CreateGraphicsPipelines(d, c, n, i, a, p);
}
// Builds a wrapper that notes the object's name and then really destroys it. A call with a null
// handle is noted too, so the exact lists in the tests also show that no such call is made.
#define LUMETTA_RECORD_DESTROY(Name, Handle)                                            \
  void VKAPI_CALL destroy##Name(VkDevice d, Handle h, const VkAllocationCallbacks* a) { \
    g.destroyed.push_back(#Name);                                                       \
    real.Destroy##Name(d, h, a);                                                        \
  }
LUMETTA_RECORD_DESTROY(Buffer, VkBuffer)
LUMETTA_RECORD_DESTROY(Pipeline, VkPipeline)
LUMETTA_RECORD_DESTROY(PipelineLayout, VkPipelineLayout)
LUMETTA_RECORD_DESTROY(DescriptorPool, VkDescriptorPool)
LUMETTA_RECORD_DESTROY(DescriptorSetLayout, VkDescriptorSetLayout)
LUMETTA_RECORD_DESTROY(ShaderModule, VkShaderModule)
LUMETTA_RECORD_DESTROY(Sampler, VkSampler)
LUMETTA_RECORD_DESTROY(ImageView, VkImageView)
LUMETTA_RECORD_DESTROY(Image, VkImage)
#undef LUMETTA_RECORD_DESTROY
void VKAPI_CALL freeMemory(VkDevice d, VkDeviceMemory m, const VkAllocationCallbacks* a) {
  // Written by hand because the Vulkan name begins with Free, so the macro does not fit.
  g.destroyed.push_back("Memory");
  real.FreeMemory(d, m, a);
}

// Changes a copy of the table. The caller's own table stays plain, so calls by the offscreen
// target and the fixture are not counted.
renderer::Dispatch instrumented(const renderer::Dispatch& vk) {
  real = vk;
  renderer::Dispatch d = vk;
  d.CmdBindPipeline = bindPipeline;
  d.CmdDrawIndexed = drawIndexed;
  d.CmdSetScissor = setScissor;
  d.CmdBindVertexBuffers = bindVertexBuffers;
  d.CmdBindIndexBuffer = bindIndexBuffer;
  d.CmdPushConstants = pushConstants;
  d.CmdBindDescriptorSets = bindDescriptorSets;
  d.CreateBuffer = createBuffer;
  d.CreateImage = createImage;
  d.CreateGraphicsPipelines = createPipelines;
  d.DestroyBuffer = destroyBuffer;
  d.DestroyPipeline = destroyPipeline;
  d.DestroyPipelineLayout = destroyPipelineLayout;
  d.DestroyDescriptorPool = destroyDescriptorPool;
  d.DestroyDescriptorSetLayout = destroyDescriptorSetLayout;
  d.DestroyShaderModule = destroyShaderModule;
  d.DestroySampler = destroySampler;
  d.DestroyImageView = destroyImageView;
  d.DestroyImage = destroyImage;
  d.FreeMemory = freeMemory;
  return d;
}

// Keeps the context away from a real clipboard, so these tests need no SDL.
class NoClipboard final : public ClipboardHandler {
 public:
  std::string GetClipboard() override { return {}; }
  void SetClipboard(std::string_view) override {}
};

constexpr uint32_t kW = 640, kH = 360;
constexpr float kClear[4] = {0.0f, 0.0f, 1.0f, 1.0f};  // blue, so every overlay pixel stands out

// Prepares device, context, font and target, and leaves creating the backend to each test so that
// a test can arrange a failure first. The font is added before that, because the backend builds
// its atlas from the context's fonts.
class VulkanBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The record is global and would otherwise carry counts and fail switches over from the
    // previous test.
    g = Calls{};
    if (auto err = gpu.Open(validate)) {
      // scripts/test (so CI) installs Mesa's lavapipe and says so: there a missing device is a fault,
      // not a reason to pass the whole suite without running it.
      if (std::getenv("LUMETTA_REQUIRE_VULKAN") != nullptr)
        FAIL() << "no usable Vulkan device: " << err.Text();
      GTEST_SKIP() << "no usable Vulkan device: " << err.Text();
    }
    // Stops Dear ImGui from loading or saving window positions, which would move the pixels the
    // tests look at.
    ctx.IO().IniFilename = nullptr;
    ASSERT_NE(AddOverlayFont(ctx.IO()), nullptr);
    target.emplace(gpu, kW, kH);
    ASSERT_FALSE(target->Init());
  }
  // GoogleTest runs this after a skipped or failed SetUp too, so the device may be missing and the
  // backend empty.
  void TearDown() override {
    if (gpu.dev) gpu.vk.DeviceWaitIdle(gpu.dev);
    backend.Destroy();
    // The target needs the device and goes before gpu is closed. The errors are read while gpu is
    // still open, since they come from its context, and after the releases so that mistakes there
    // are caught as well.
    target.reset();
    EXPECT_THAT(gpu.ValidationErrors(), ::testing::IsEmpty());
  }

  // For tests that need a working backend. The failure tests call NewVulkanBackend themselves to
  // look at the error.
  void createBackend() {
    auto b = NewVulkanBackend(instrumented(gpu.vk), gpu.pd, gpu.dev, gpu.queue, gpu.pool, gpu.renderPass);
    ASSERT_TRUE(b.has_value()) << b.error().Text();
    backend = std::move(*b);
  }

  // Builds one overlay frame with `body` (called between BeginFrame and EndFrame) twice, so windows
  // are past their first frame, and draws the second.
  void renderFrame(const std::function<void()>& body) {
    for (int i = 0; i < 2; ++i) {
      ctx.BeginFrame(16ms, kW, kH);
      body();
      ctx.EndFrame();
    }
    // From here the counts cover this one draw. The created and destroyed records keep running.
    g.bindPipeline = g.drawIndexed = 0;
    g.scissors.clear();
    ASSERT_FALSE(
        target->Render(kClear, [&](VkCommandBuffer cmd) { backend.RecordDraw(cmd, ctx.LastDrawData()); }));
  }

  // Alpha is left out of the comparison.
  static bool isClear(Pixel p) { return p.r == 0 && p.g == 0 && p.b == 255; }

  // Read by SetUp, so a derived fixture has to change it in its constructor.
  bool validate = true;
  // Declared before ctx because the initialiser of ctx uses it.
  NoClipboard clipboard;
  Context ctx = Context::New(clipboard);
  HeadlessGpu gpu;
  // Optional because it can be built only once the device is open.
  std::optional<OffscreenTarget> target;
  // Starts empty. TearDown destroys it even in tests that never create a backend.
  VulkanBackend backend;
};

TEST_F(VulkanBackendTest, DrawsOpaqueBlendedClippedAndTextPixels) {
  createBackend();
  renderFrame([] {
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    fg->AddRectFilled({20, 20}, {60, 60}, IM_COL32(255, 0, 0, 255));
    fg->AddRectFilled({100, 20}, {140, 60}, IM_COL32(255, 255, 255, 128));
    // The rectangle spans x 280 to 340 and the clip lets through 300 to 320, so 290 and 330 must
    // stay blue while 310 turns green.
    fg->PushClipRect({300, 20}, {320, 60});
    fg->AddRectFilled({280, 20}, {340, 60}, IM_COL32(0, 255, 0, 255));
    fg->PopClipRect();
    ImGui::SetNextWindowPos({200, 120});
    ImGui::SetNextWindowSize({300, 200});
    ImGui::Begin("Settings & Info");
    ImGui::TextUnformatted("WWWWWWWWWWWWWWWW");
    ImGui::End();
  });
  const Pixel red = target->At(40, 40);
  EXPECT_EQ(red.r, 255);
  EXPECT_EQ(red.g, 0);
  EXPECT_EQ(red.b, 0);
  // White at alpha 128/255 over blue.
  const Pixel half = target->At(120, 40);
  // Red and green are 255 * 128/255 + 0 = 128. Blue is 128 + 255 * 127/255 = 255. The tolerance of
  // one covers rounding in the blend.
  EXPECT_NEAR(half.r, 128, 1);
  EXPECT_NEAR(half.g, 128, 1);
  EXPECT_NEAR(half.b, 255, 1);
  // Only the clipped part of the green rectangle is drawn.
  EXPECT_TRUE(isClear(target->At(290, 40)));
  EXPECT_EQ(target->At(310, 40).g, 255);
  EXPECT_TRUE(isClear(target->At(330, 40)));
  // Outside every window the clear colour stays.
  EXPECT_TRUE(isClear(target->At(600, 300)));
  // The window background is drawn and its text has bright glyph pixels.
  EXPECT_FALSE(isClear(target->At(450, 300)));
  // Counts nearly white pixels in an area of 300 by 60 under the window's top. A low threshold of
  // 100 out of 18,000 proves that glyphs are there without depending on their exact shape.
  int bright = 0;
  for (uint32_t y = 140; y < 200; ++y)
    for (uint32_t x = 200; x < 500; ++x) {
      const Pixel p = target->At(x, y);
      if (p.r > 200 && p.g > 200 && p.b > 200) ++bright;
    }
  EXPECT_GT(bright, 100);
  EXPECT_EQ(g.bindPipeline, 1);  // state is bound once per frame
  EXPECT_GT(g.drawIndexed, 0);
}

// Three inputs must leave the pass empty: a frame with no draw lists, a null pointer, and data
// marked invalid.
TEST_F(VulkanBackendTest, RecordsNothingWithoutDrawLists) {
  createBackend();
  renderFrame([] {});  // no window, nothing drawn
  ASSERT_NE(ctx.LastDrawData(), nullptr);
  EXPECT_EQ(ctx.LastDrawData()->CmdListsCount, 0);
  EXPECT_EQ(g.bindPipeline, 0);
  EXPECT_EQ(g.drawIndexed, 0);
  EXPECT_TRUE(g.scissors.empty());

  // Draws directly through the target, so the counters are not reset and the checks at the end
  // cover both remaining cases.
  ASSERT_FALSE(target->Render(kClear, [&](VkCommandBuffer cmd) { backend.RecordDraw(cmd, nullptr); }));
  ImDrawData invalid;
  invalid.Valid = false;
  ASSERT_FALSE(target->Render(kClear, [&](VkCommandBuffer cmd) { backend.RecordDraw(cmd, &invalid); }));
  EXPECT_EQ(g.bindPipeline, 0);
  EXPECT_TRUE(isClear(target->At(kW / 2, kH / 2)));
}

TEST_F(VulkanBackendTest, ClipRectanglesBecomeScissorsAndEmptyOnesAreSkipped) {
  createBackend();
  renderFrame([] {
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    // The left edge is clamped to 0 and the bottom to 360; 10.7 becomes 10 and 300.9 becomes 300.
    // The height is taken from the truncated top, 360 - 10 = 350, where truncating 360 - 10.7
    // would give 349.
    fg->PushClipRect({-5.5f, 10.7f}, {300.9f, 2000.0f});
    fg->AddRectFilled({0, 0}, {kW, kH}, IM_COL32(255, 0, 0, 255));
    fg->PopClipRect();
    fg->PushClipRect({700, 10}, {800, 100});  // wholly right of the display
    fg->AddRectFilled({0, 0}, {kW, kH}, IM_COL32(0, 255, 0, 255));
    fg->PopClipRect();
  });
  // The clip right of the display is empty after clamping, so it must add neither a scissor nor a
  // draw.
  ASSERT_EQ(g.scissors.size(), 1u);
  EXPECT_EQ(g.scissors[0].offset.x, 0);
  EXPECT_EQ(g.scissors[0].offset.y, 10);
  EXPECT_EQ(g.scissors[0].extent.width, 300u);
  EXPECT_EQ(g.scissors[0].extent.height, kH - 10);
  EXPECT_EQ(g.drawIndexed, 1);
  EXPECT_TRUE(isClear(target->At(100, 5)));
  EXPECT_EQ(target->At(100, 20).r, 255);
  EXPECT_TRUE(isClear(target->At(310, 20)));
}

TEST_F(VulkanBackendTest, CallbacksRunAndTheResetMarkerRebindsState) {
  createBackend();
  // Static because the callback is a plain function pointer and its lambda can capture nothing.
  static int seen = 0;
  seen = 0;
  renderFrame([] {
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    fg->AddRectFilled({0, 0}, {10, 10}, IM_COL32(255, 0, 0, 255));
    // Adds 1 when the user data arrives and 100 when it is null, so a total of 1 means one call
    // with its data. The body runs for two frames, but just the second is recorded.
    fg->AddCallback(
        [](const ImDrawList*, const ImDrawCmd* cmd) { seen += cmd->UserCallbackData == nullptr ? 100 : 1; },
        &seen);
    // A marker value and not a function: the backend has to recognise it and must not call it.
    fg->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    fg->AddRectFilled({20, 0}, {30, 10}, IM_COL32(0, 255, 0, 255));
  });
  EXPECT_EQ(seen, 1);
  // Once at the start of the frame and once at the marker. The green rectangle drawn after it
  // shows that the state works again.
  EXPECT_EQ(g.bindPipeline, 2);
  EXPECT_EQ(target->At(25, 5).g, 255);
}

TEST_F(VulkanBackendTest, BuffersGrowToTwiceTheNeedAndNeverShrink) {
  createBackend();
  EXPECT_EQ(backend.VertexBufferSize(), kInitialVertexBufferSize);
  EXPECT_EQ(backend.IndexBufferSize(), kInitialIndexBufferSize);
  auto rects = [](int n) {
    // Captures n by value, since the inner lambda outlives the call that made it.
    return [n] {
      ImDrawList* fg = ImGui::GetForegroundDrawList();
      for (int i = 0; i < n; ++i)
        fg->AddRectFilled({float(i % 600), 0}, {float(i % 600) + 1, 1}, IM_COL32_WHITE);
    };
  };
  // 10,000 vertices of 20 bytes are 200,000 bytes, doubled to 400,000. 15,000 indices of 2 bytes
  // are 30,000, doubled to 60,000.
  renderFrame(rects(2500));  // 4 vertices and 6 indices each
  const ImDrawData* dd = ctx.LastDrawData();
  ASSERT_EQ(dd->TotalVtxCount, 10'000);
  EXPECT_EQ(backend.VertexBufferSize(), 400'000u);
  EXPECT_EQ(backend.IndexBufferSize(), 2u * 15'000 * 2);

  renderFrame(rects(10));
  EXPECT_EQ(backend.VertexBufferSize(), 400'000u);
  EXPECT_EQ(backend.IndexBufferSize(), 60'000u);
  // All rectangles share one texture and one clip, so they are merged into one draw.
  EXPECT_EQ(g.drawIndexed, 1);

  // 5,000 rectangles would fill the buffer exactly; one more needs 80 bytes too many and forces
  // growth to twice 400,080.
  renderFrame(rects(5001));  // 20,004 vertices: 400,080 bytes
  EXPECT_EQ(backend.VertexBufferSize(), 800'160u);
}

TEST_F(VulkanBackendTest, EachCommandBufferDrawsFromItsOwnBuffers) {
  createBackend();
  for (int i = 0; i < 2; ++i) {
    ctx.BeginFrame(16ms, kW, kH);
    ImGui::GetForegroundDrawList()->AddRectFilled({0, 0}, {10, 10}, IM_COL32_WHITE);
    ctx.EndFrame();
  }
  // Made-up handles: nothing recorded here reaches the driver.
  auto cmd = [](uintptr_t n) { return reinterpret_cast<VkCommandBuffer>(n); };
  // From here the wrappers stop forwarding. Each command that RecordDraw records has to be
  // wrapped, or a made-up handle would reach the driver.
  g.fakeCommands = true;
  const int buffers = g.buffersCreated;
  // A frame in flight in one command buffer must not see the next frame's vertices: every row
  // records into one command buffer and names the row whose vertex buffer it must bind.
  struct Row {
    uintptr_t cmd;
    int sameAs;  // -1: a buffer no earlier row bound
  };
  const std::vector<Row> rows = {
      {1, -1},          // the pair made at creation
      {2, -1},          // the second command buffer gets a pair of its own
      {1, 0},           // the first keeps its pair
      {2, 1},  {3, 0},  // a third takes over the least recently used pair (the first's)
      {2, 1},
  };
  // All rows draw the same data, so no buffer has to grow and a change of buffer comes from the
  // choice of pair alone.
  for (const Row& r : rows) backend.RecordDraw(cmd(r.cmd), ctx.LastDrawData());
  g.fakeCommands = false;
  // One vertex bind per recorded frame, which lets the index of a bind stand for its row.
  ASSERT_EQ(g.vertexBinds.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(g.vertexBinds[i].first, cmd(rows[i].cmd)) << "row " << i;
    if (rows[i].sameAs >= 0) {
      EXPECT_EQ(g.vertexBinds[i].second, g.vertexBinds[size_t(rows[i].sameAs)].second) << "row " << i;
    } else {
      // A new buffer must differ from those of all earlier rows, not just the last one.
      for (size_t j = 0; j < i; ++j) EXPECT_NE(g.vertexBinds[i].second, g.vertexBinds[j].second) << i << j;
    }
  }
  // A pair is one vertex and one index buffer. The third command buffer adds none because it takes
  // over an existing pair.
  EXPECT_EQ(g.buffersCreated, buffers + 2) << "one new pair, made on its first use";
}

// Without the validation layer, whose checks allocate on the same heap.
class VulkanBackendAllocationTest : public VulkanBackendTest {
 protected:
  // The constructor runs before SetUp, which reads the flag when it opens the device.
  VulkanBackendAllocationTest() { validate = false; }
};

TEST_F(VulkanBackendAllocationTest, SteadyFramesAllocateNothing) {
  createBackend();
  auto body = [] {
    ImGui::SetNextWindowPos({10, 10});
    ImGui::SetNextWindowSize({400, 300});
    ImGui::Begin("Settings & Info");
    for (int i = 0; i < 40; ++i) ImGui::Text("line %d of the overlay", i);
    ImGui::End();
  };
  // A warm-up draw, so that any growth of the buffers happens before measuring.
  renderFrame(body);
  const int buffers = g.buffersCreated;
  for (int frame = 0; frame < 5; ++frame) {
    for (int i = 0; i < 2; ++i) {
      ctx.BeginFrame(16ms, kW, kH);
      body();
      ctx.EndFrame();
    }
    size_t heap = 0;
    g.scissors.clear();  // the test's own recording keeps its capacity
    ASSERT_FALSE(target->Render(kClear, [&](VkCommandBuffer cmd) {
      // Covers RecordDraw alone. Building the frame and the target's own work stay outside the
      // count.
      renderer::testing::AllocationScope scope;
      backend.RecordDraw(cmd, ctx.LastDrawData());
      heap = scope.Count();
    }));
    EXPECT_EQ(heap, 0u) << "frame " << frame;
  }
  EXPECT_EQ(g.buffersCreated, buffers);
  // Shows that the zero count does not come from drawing nothing.
  EXPECT_GT(g.drawIndexed, 0);
}

TEST_F(VulkanBackendTest, AFailedGrowthSkipsTheOverlayAndLogsOnce) {
  createBackend();
  auto big = [] {
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    for (int i = 0; i < 4000; ++i) fg->AddRectFilled({0, 0}, {50, 50}, IM_COL32(255, 0, 0, 255));
  };
  // Set after the backend exists, so its first buffers are made normally and the growth is what
  // fails.
  g.failCreateBuffer = true;
  ::testing::internal::CaptureStderr();
  // 16,000 vertices need 320,000 bytes, so the backend asks for the 640,000 named in the log.
  // Nothing may be bound when that fails, so no part of the overlay appears.
  renderFrame(big);
  EXPECT_EQ(g.bindPipeline, 0);
  EXPECT_TRUE(isClear(target->At(25, 25)));
  renderFrame(big);
  EXPECT_EQ(g.bindPipeline, 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log,
              ::testing::HasSubstr("imgui: cannot grow the vertex buffer to 640000 bytes, overlay not drawn: "
                                   "vkCreateBuffer: VK_ERROR_OUT_OF_DEVICE_MEMORY"));
  // Two frames failed but one line was written: a lasting failure must not fill the log.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

  // The same backend tries again on the next frame and recovers without being recreated.
  g.failCreateBuffer = false;
  renderFrame(big);
  EXPECT_EQ(g.bindPipeline, 1);
  EXPECT_EQ(target->At(25, 25).r, 255);
  EXPECT_EQ(backend.VertexBufferSize(), 2u * 16'000 * 20);
}

TEST_F(VulkanBackendTest, DestroyReleasesInOrderOnce) {
  createBackend();
  // Creation has already released its staging buffer, which would otherwise head the list.
  g.destroyed.clear();
  backend.Destroy();
  // The vertex and index buffers go first, each followed by its memory. The pipeline goes before
  // its layout, and the font's view before its image and memory.
  EXPECT_THAT(g.destroyed,
              ::testing::ElementsAre("Buffer", "Memory", "Buffer", "Memory", "Pipeline", "PipelineLayout",
                                     "DescriptorPool", "DescriptorSetLayout", "ShaderModule", "ShaderModule",
                                     "Sampler", "ImageView", "Image", "Memory"));
  // A second Destroy must make no calls, as TearDown will destroy the backend once more.
  g.destroyed.clear();
  backend.Destroy();
  EXPECT_TRUE(g.destroyed.empty());
  // A destroyed backend records nothing.
  renderFrame([] { ImGui::GetForegroundDrawList()->AddRectFilled({0, 0}, {10, 10}, IM_COL32_WHITE); });
  EXPECT_EQ(g.bindPipeline, 0);
}

// The image is the first thing the font step creates, so there is nothing to release yet. The
// empty list also rules out destroy calls on null handles.
TEST_F(VulkanBackendTest, FontTextureFailureIsWrappedAndReleasesEverything) {
  g.failCreateImage = true;
  auto b = NewVulkanBackend(instrumented(gpu.vk), gpu.pd, gpu.dev, gpu.queue, gpu.pool, gpu.renderPass);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().Text(), "imgui font atlas: vkCreateImage: VK_ERROR_OUT_OF_DEVICE_MEMORY");
  EXPECT_TRUE(g.destroyed.empty());
}

// The staging buffer comes after the font image, so the image and its memory must be given back.
// No view is in the list because none exists at that point.
TEST_F(VulkanBackendTest, StagingFailureReleasesTheFontImage) {
  g.failCreateBuffer = true;
  auto b = NewVulkanBackend(instrumented(gpu.vk), gpu.pd, gpu.dev, gpu.queue, gpu.pool, gpu.renderPass);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().Text(), "imgui font atlas: vkCreateBuffer: VK_ERROR_OUT_OF_DEVICE_MEMORY");
  EXPECT_THAT(g.destroyed, ::testing::ElementsAre("Image", "Memory"));
}

TEST_F(VulkanBackendTest, PipelineFailureReleasesWhatWasMade) {
  g.failPipeline = true;
  auto b = NewVulkanBackend(instrumented(gpu.vk), gpu.pd, gpu.dev, gpu.queue, gpu.pool, gpu.renderPass);
  ASSERT_FALSE(b.has_value());
  // This text has no font atlas prefix, since the pipeline is made outside the font step.
  EXPECT_EQ(b.error().Text(), "vkCreateGraphicsPipelines: VK_ERROR_OUT_OF_HOST_MEMORY");
  // First the font upload's staging buffer, then everything made before the pipeline.
  EXPECT_THAT(g.destroyed, ::testing::ElementsAre("Buffer", "Memory", "PipelineLayout", "DescriptorPool",
                                                  "DescriptorSetLayout", "ShaderModule", "ShaderModule",
                                                  "Sampler", "ImageView", "Image", "Memory"));
}

TEST_F(VulkanBackendTest, TheFontAtlasIsBuiltFromTheContextFonts) {
  createBackend();
  ImFontAtlas* atlas = ctx.IO().Fonts;
  ASSERT_NE(atlas->TexData, nullptr);
  EXPECT_TRUE(atlas->TexIsBuilt);
  // Creating the backend must also give the atlas texture a valid ID, which draw commands refer
  // to.
  EXPECT_NE(atlas->TexData->TexID, ImTextureID_Invalid);
  // The atlas is already built here, and asking for its pixels again must still work. The size
  // check expects four bytes per pixel, with the width widened before the product.
  auto px = buildFontAtlas(*atlas);
  ASSERT_TRUE(px.has_value());
  EXPECT_EQ(px->rgba.size(), std::size_t{px->width} * px->height * 4);
}

}  // namespace
}  // namespace lumetta::imgui
