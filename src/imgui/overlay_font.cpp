#include "imgui/overlay_font.hpp"

#include "overlay_font_ttf.hpp"

namespace lumetta::imgui {

std::span<const unsigned char> OverlayFontData() {
  return {overlay_font_ttf, overlay_font_ttf_size};
}

ImFont* AddOverlayFont(ImGuiIO& io) {
  ImFontConfig cfg;
  cfg.FontDataOwnedByAtlas = false;  // the bytes are the program's, never freed by the atlas
  // Dear ImGui takes a mutable pointer but only reads a font it does not own.
  void* data = const_cast<unsigned char*>(overlay_font_ttf);
  ImFont* font = io.Fonts->AddFontFromMemoryTTF(data, static_cast<int>(overlay_font_ttf_size),
                                                kOverlayFontSize, &cfg, io.Fonts->GetGlyphRangesDefault());
  if (font != nullptr) io.FontDefault = font;
  return font;
}

}  // namespace lumetta::imgui
