#include "imgui/clipboard.hpp"

#include "imgui/context.hpp"
#include "sdl/sdl.hpp"

namespace lumetta::imgui {

std::string sdlClipboardHandler::GetClipboard() {
  return sdl::GetClipboardText();
}

void sdlClipboardHandler::SetClipboard(std::string_view text) {
  sdl::SetClipboardText(text);
}

ClipboardHandler& SdlClipboard() {
  static sdlClipboardHandler handler;
  return handler;
}

// Here rather than in context.cpp so the context links without the SDL binding when a test gives
// its own handler.
Context Context::New() {
  return New(SdlClipboard());
}

}  // namespace lumetta::imgui
