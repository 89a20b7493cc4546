// The overlay's draw fingerprint: equal output, equal value; any change a draw would show, a new one.
#include "imgui/draw_fingerprint.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace lumetta::imgui {
namespace {

// One frame of a small overlay: a window with a text line, built on a fresh context.
class FingerprintTest : public ::testing::Test {
 protected:
  FingerprintTest() : ctx(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  }
  ~FingerprintTest() override { ImGui::DestroyContext(ctx); }

  uint64_t frame(const char* text, ImVec2 display = {640, 360}, ImVec2 windowPos = {10, 10}) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(windowPos);
    ImGui::SetNextWindowSize({200, 100});
    ImGui::Begin("w");
    ImGui::TextUnformatted(text);
    ImGui::End();
    ImGui::Render();
    return DrawDataFingerprint(ImGui::GetDrawData());
  }

  ImGuiContext* ctx;
};

TEST_F(FingerprintTest, TheSameOutputGivesTheSameValue) {
  frame("fps 50.0");
  frame("fps 50.0");  // a window appears on its second frame
  const uint64_t a = frame("fps 50.0");
  EXPECT_NE(a, 0u);
  EXPECT_EQ(frame("fps 50.0"), a);
  EXPECT_EQ(frame("fps 50.0"), a);
}

TEST_F(FingerprintTest, AnyVisibleChangeGivesANewValue) {
  frame("fps 50.0");
  frame("fps 50.0");
  const uint64_t base = frame("fps 50.0");
  EXPECT_NE(frame("fps 49.9"), base) << "one glyph differs";
  EXPECT_NE(frame("fps 50.0", {640, 360}, {11, 10}), base) << "the window moved by a pixel";
  EXPECT_NE(frame("fps 50.0", {641, 360}), base) << "the display grew";
  EXPECT_EQ(frame("fps 50.0"), base) << "back to the same picture";
}

TEST(Fingerprint, NoDrawDataGivesZero) {
  EXPECT_EQ(DrawDataFingerprint(nullptr), 0u);
  ImDrawData invalid;
  EXPECT_EQ(DrawDataFingerprint(&invalid), 0u);
}

}  // namespace
}  // namespace lumetta::imgui
