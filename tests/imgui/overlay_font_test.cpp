#include "imgui/overlay_font.hpp"

#include <cstring>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "imgui/context.hpp"

namespace lumetta::imgui {
namespace {

class NoClipboard final : public ClipboardHandler {
 public:
  std::string GetClipboard() override { return {}; }
  void SetClipboard(std::string_view) override {}
};

TEST(OverlayFont, EmbedsTheTrueTypeFile) {
  auto data = OverlayFontData();
  ASSERT_GT(data.size(), 100'000u);
  // TrueType files start with the sfnt version 0x00010000.
  EXPECT_EQ(std::memcmp(data.data(), "\x00\x01\x00\x00", 4), 0);
}

TEST(OverlayFont, AddsAt18PxWithoutTakingOwnership) {
  NoClipboard clip;
  for (int round = 0; round < 2; ++round) {  // a second context reuses the same bytes
    Context ctx = Context::New(clip);
    ctx.IO().IniFilename = nullptr;
    ImFont* font = AddOverlayFont(ctx.IO());
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(ctx.IO().FontDefault, font);
    ASSERT_EQ(font->Sources.Size, 1);
    const ImFontConfig* src = font->Sources[0];
    // Dear ImGui 1.92 keeps its own copy of font data it was told it does not own, so the
    // program's bytes are never written or freed by the atlas.
    EXPECT_NE(src->FontData, OverlayFontData().data());
    ASSERT_EQ(static_cast<std::size_t>(src->FontDataSize), OverlayFontData().size());
    EXPECT_EQ(std::memcmp(src->FontData, OverlayFontData().data(), OverlayFontData().size()), 0);
    EXPECT_EQ(src->SizePixels, kOverlayFontSize);
    ASSERT_TRUE(ctx.IO().Fonts->Build());
    ImFontBaked* baked = font->GetFontBaked(kOverlayFontSize);
    ASSERT_NE(baked, nullptr);
    for (ImWchar c : {ImWchar('A'), ImWchar('%'), ImWchar(0xE9)})
      EXPECT_NE(baked->FindGlyphNoFallback(c), nullptr) << c;
    ctx.Destroy();
  }
}

}  // namespace
}  // namespace lumetta::imgui
