// Dear ImGui's clipboard requests reach SDL through the binding (here a fake libSDL3).
#include <dlfcn.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "../sdl/fake_sdl3_state.h"
#include "imgui/context.hpp"
#include "sdl/sdl.hpp"

namespace lumetta::imgui {
namespace {

using namespace std::chrono_literals;

TEST(SdlClipboard, DearImGuiCopyAndPasteGoThroughSdl) {
  ASSERT_FALSE(sdl::loadFrom({FAKE_SDL3_PATH}));
  void* lib = dlopen(FAKE_SDL3_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  auto* state = reinterpret_cast<FakeSdl3State* (*)()>(dlsym(lib, "fake_sdl3_state"))();

  Context ctx = Context::New();
  ctx.IO().IniFilename = nullptr;
  ctx.IO().Fonts->Build();
  ctx.BeginFrame(16ms, 640, 480);

  // SDL hands out a buffer the binding must copy and free.
  char* sdlText = static_cast<char*>(std::malloc(16));
  std::strcpy(sdlText, "pasted");
  state->clipboard = sdlText;
  EXPECT_STREQ(ImGui::GetClipboardText(), "pasted");
  EXPECT_EQ(state->freeCalls, 1);
  EXPECT_EQ(state->freed[0], sdlText);
  std::free(sdlText);
  state->clipboard = nullptr;
  EXPECT_STREQ(ImGui::GetClipboardText(), "");

  ImGui::SetClipboardText("copied");
  EXPECT_STREQ(state->clipboardSet, "copied");
  EXPECT_EQ(state->setClipboardCalls, 1);
  ctx.EndFrame();
  dlclose(lib);
}

}  // namespace
}  // namespace lumetta::imgui
