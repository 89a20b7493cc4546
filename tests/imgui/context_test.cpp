/*
 * Drives the overlay's Dear ImGui context without a window or GPU: frame steps and hand-built SDL
 * events go in, and the checks look at Dear ImGui's own IO fields, input queue, draw data and
 * clipboard calls. Input waits in the queue until BeginFrame starts a frame, and widgets are
 * submitted between BeginFrame and EndFrame. Those plain ImGui calls act on whichever context is
 * current, so a test that makes a second one has to put the fixture's back.
 */
#include "imgui/context.hpp"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "imgui/input.hpp"

namespace lumetta::imgui {
namespace {

using namespace std::chrono_literals;

class FakeClipboard final : public ClipboardHandler {
 public:
  std::string text;
  // Counts reads, so a test can tell one paste from several.
  int gets = 0;
  std::string GetClipboard() override {
    ++gets;
    return text;
  }
  void SetClipboard(std::string_view t) override { text = t; }
};

class ContextTest : public testing::Test {
 protected:
  void SetUp() override {
    ImGuiIO& io = ctx.IO();
    io.IniFilename = nullptr;  // keep the test's working directory clean
    // Dear ImGui needs a built font atlas before a frame starts, and no renderer backend is here
    // to see to it.
    io.Fonts->Build();
  }
  // Declared before ctx because members are initialised in order and Context::New takes it; it is
  // also destroyed after ctx.
  FakeClipboard clipboard;
  Context ctx = Context::New(clipboard);
};

TEST(DeltaTime, ConvertsDurations) {
  struct Case {
    base::Duration in;
    float want;
  };
  const Case cases[] = {
      {16'666'667ns, 0.016666667f}, {1s, 1.0f}, {2'500'000'000ns, 2.5f}, {1ns, 1e-9f}, {3600s, 3600.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(deltaTimeSeconds(c.in), c.want) << c.in.count();
}

TEST(DeltaTime, NonPositiveStepsBecomeTheMinimum) {
  EXPECT_EQ(deltaTimeSeconds(0ns), kMinDeltaTime);
  EXPECT_EQ(deltaTimeSeconds(-5ms), kMinDeltaTime);
}

TEST_F(ContextTest, KeepsDearImGuiDefaults) {
  Context fresh = Context::New(clipboard);
  EXPECT_STREQ(fresh.IO().IniFilename, "imgui.ini");
  EXPECT_EQ(fresh.IO().ConfigFlags, 0);
  EXPECT_EQ(fresh.IO().DisplayFramebufferScale.x, 1.0f);
  EXPECT_EQ(fresh.IO().DisplayFramebufferScale.y, 1.0f);
  // A new context becomes the current one even though the fixture's already exists.
  EXPECT_EQ(ImGui::GetCurrentContext(), fresh.IO().Ctx);
  fresh.IO().IniFilename = nullptr;
  fresh.Destroy();
  // The destroyed context was the current one, so later ImGui calls need the fixture's selected
  // again.
  ImGui::SetCurrentContext(ctx.IO().Ctx);
}

TEST_F(ContextTest, FrameBracketSetsStepAndSizeAndKeepsDrawData) {
  EXPECT_EQ(ctx.LastDrawData(), nullptr);
  ctx.BeginFrame(16'666'667ns, 1280, 720);
  EXPECT_FLOAT_EQ(ctx.IO().DeltaTime, 0.016666667f);
  EXPECT_EQ(ctx.IO().DisplaySize.x, 1280.0f);
  EXPECT_EQ(ctx.IO().DisplaySize.y, 720.0f);
  ImGui::Begin("probe");
  ImGui::Text("hello");
  ImGui::End();
  ImDrawData* dd = ctx.EndFrame();
  ASSERT_NE(dd, nullptr);
  EXPECT_EQ(ctx.LastDrawData(), dd);
  EXPECT_TRUE(dd->Valid);
  EXPECT_EQ(dd->DisplaySize.x, 1280.0f);
  EXPECT_EQ(dd->DisplaySize.y, 720.0f);

  ctx.BeginFrame(0ns, 640, 480);  // a zero step must not trip Dear ImGui's check
  EXPECT_GT(ctx.IO().DeltaTime, 0.0f);
  ctx.EndFrame();
}

// The panel covers x 100 to 400 and y 50 to 250, so the cases sit one pixel inside two corners,
// one pixel left of it and one below it.
TEST_F(ContextTest, AWindowOfTheLastFrameIsFoundAtItsPointsOnly) {
  EXPECT_FALSE(ctx.WindowAt(10, 10)) << "before any frame";
  const auto frame = [&](bool shown) {
    ctx.BeginFrame(16ms, 1280, 720);
    if (shown) {
      ImGui::SetNextWindowPos(ImVec2(100, 50));
      ImGui::SetNextWindowSize(ImVec2(300, 200));
      // Dear ImGui can widen a resizable window's hit area beyond its border for grabbing;
      // NoResize keeps x = 99 outside.
      ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoResize);
      ImGui::End();
    }
    ctx.EndFrame();
  };
  frame(true);
  struct Case {
    float x, y;
    bool inside;
  };
  for (const Case& c : {Case{101, 51, true}, Case{399, 249, true}, Case{250, 150, true}, Case{99, 150, false},
                        Case{250, 251, false}, Case{1000, 600, false}}) {
    EXPECT_EQ(ctx.WindowAt(c.x, c.y), c.inside) << c.x << "," << c.y;
  }
  frame(false);  // closed: nothing there any more
  EXPECT_FALSE(ctx.WindowAt(250, 150));
}

TEST_F(ContextTest, EventsReachTheInputQueue) {
  sdl::Event ev;
  std::memset(&ev, 0, sizeof ev);
  // Writes a value at a byte offset of the raw event; its type sets how many bytes are copied,
  // hence the explicit widths below.
  auto put = [&](std::size_t off, auto v) { std::memcpy(ev.padding + off, &v, sizeof v); };
  put(0, kSdlEventKeyDown);
  put(kKeyScancodeOffset, uint32_t{4});
  put(kKeyModOffset, uint16_t{0x0001});
  ctx.ProcessEvent(ev);

  ImGuiContext& g = *ctx.IO().Ctx;
  // Dear ImGui drops modifier events that repeat the known state, so only Shift and A arrive.
  ASSERT_EQ(g.InputEventsQueue.Size, 2);
  EXPECT_EQ(g.InputEventsQueue[0].Type, ImGuiInputEventType_Key);
  EXPECT_EQ(g.InputEventsQueue[0].Key.Key, ImGuiMod_Shift);
  EXPECT_TRUE(g.InputEventsQueue[0].Key.Down);
  EXPECT_EQ(g.InputEventsQueue[1].Key.Key, ImGuiKey_A);

  std::memset(&ev, 0, sizeof ev);
  put(0, kSdlEventMouseWheel);
  put(kWheelXOffset, 1.0f);
  put(kWheelYOffset, -2.0f);
  ctx.ProcessEvent(ev);
  ASSERT_EQ(g.InputEventsQueue.Size, 3);
  EXPECT_EQ(g.InputEventsQueue[2].Type, ImGuiInputEventType_MouseWheel);
  // Only the horizontal sign flips: SDL counts right as positive, Dear ImGui left.
  EXPECT_EQ(g.InputEventsQueue[2].MouseWheel.WheelX, -1.0f);
  EXPECT_EQ(g.InputEventsQueue[2].MouseWheel.WheelY, -2.0f);

  // The mask is the whole modifier state, not a change: going from 0x0001 to 0x0040 queues a press
  // and a release.
  ctx.addKeyModifiers(0x0040);
  ASSERT_EQ(g.InputEventsQueue.Size, 5);  // Ctrl down, Shift up
  EXPECT_EQ(g.InputEventsQueue[3].Key.Key, ImGuiMod_Ctrl);
  EXPECT_EQ(g.InputEventsQueue[4].Key.Key, ImGuiMod_Shift);
  EXPECT_FALSE(g.InputEventsQueue[4].Key.Down);

  ctx.BeginFrame(10ms, 800, 600);
  EXPECT_TRUE(ImGui::IsKeyDown(ImGuiKey_A));
  EXPECT_TRUE(ctx.IO().KeyCtrl);
  ctx.EndFrame();
}

TEST_F(ContextTest, TypedTextGoesToTheFocusedField) {
  char buf[32] = "";
  auto frame = [&] {
    ctx.BeginFrame(16ms, 800, 600);
    ImGui::Begin("edit");
    ImGui::InputText("field", buf, sizeof buf);
    ImGui::End();
    ctx.EndFrame();
  };
  frame();
  // The window must have been submitted once before it can be found by name; its ID seeds the
  // field's hash. Activation is a request that later frames carry out, hence the two frames before
  // the text is sent.
  ImGui::ActivateItemByID(ImHashStr("field", 0, ImGui::FindWindowByName("edit")->ID));
  frame();
  frame();
  sdl::Event ev;
  std::memset(&ev, 0, sizeof ev);
  const char* text = "q\xC3\xA9";
  ev.type = kSdlEventTextInput;
  // The event carries a pointer to the text, so the pointer itself is copied, not the characters.
  std::memcpy(ev.padding + kTextPointerOffset, &text, sizeof text);
  ctx.ProcessEvent(ev);
  frame();
  frame();
  EXPECT_STREQ(buf, "q\xC3\xA9");
  EXPECT_TRUE(ctx.IO().WantCaptureKeyboard);
}

TEST_F(ContextTest, ClipboardGoesThroughTheHandler) {
  clipboard.text = "from system";
  ctx.BeginFrame(16ms, 800, 600);
  EXPECT_STREQ(ImGui::GetClipboardText(), "from system");
  ImGui::SetClipboardText("from overlay");
  ctx.EndFrame();
  EXPECT_EQ(clipboard.text, "from overlay");
  EXPECT_EQ(clipboard.gets, 1);
}

TEST_F(ContextTest, DestroyIsIdempotent) {
  ctx.Destroy();
  ctx.Destroy();
  EXPECT_EQ(ctx.LastDrawData(), nullptr);
}

}  // namespace
}  // namespace lumetta::imgui
