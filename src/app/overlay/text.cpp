#include "app/overlay/text.hpp"

namespace lumetta::app::overlay {

fmt::memory_buffer& textScratch() {
  static fmt::memory_buffer buf;  // main thread only, like every Dear ImGui call
  return buf;
}

void TextWrappedUnformatted(std::string_view text) {
  // TextWrapped is printf-style; "%.*s" keeps the text's own '%' characters literal.
  ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
}

void TextWrappedColoured(const ImVec4& colour, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  TextWrappedUnformatted(text);
  ImGui::PopStyleColor();
}

namespace {

int resizeCallback(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* s = static_cast<std::string*>(data->UserData);
    s->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = s->data();
  }
  return 0;
}

}  // namespace

bool InputString(const char* label, const char* hint, std::string& text) {
  // Dear ImGui edits the buffer in place and asks for more room through the callback; capacity() + 1
  // bytes are writable (std::string keeps room for its terminator).
  const ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize;
  if (hint != nullptr && hint[0] != '\0') {
    return ImGui::InputTextWithHint(label, hint, text.data(), text.capacity() + 1, flags, resizeCallback,
                                    &text);
  }
  return ImGui::InputText(label, text.data(), text.capacity() + 1, flags, resizeCallback, &text);
}

}  // namespace lumetta::app::overlay
