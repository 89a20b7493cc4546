#pragma once
// Small Dear ImGui helpers for the overlay panels: formatted text without printf formats (our texts
// carry user data such as labels and paths, which must never be read as a format), and text fields
// bound to std::string.
#include <string>

#include <fmt/format.h>
#include <imgui.h>

namespace lumetta::app::overlay {

// The scratch buffer the helpers format into; reused across frames, so steady frames do not allocate.
fmt::memory_buffer& textScratch();

template <class... A>
void Textf(fmt::format_string<A...> f, A&&... args) {
  fmt::memory_buffer& buf = textScratch();
  buf.clear();
  fmt::format_to(std::back_inserter(buf), f, std::forward<A>(args)...);
  ImGui::TextUnformatted(buf.data(), buf.data() + buf.size());
}

// Wrapped at the window's edge.
void TextWrappedUnformatted(std::string_view text);

// The red of an entry the user must correct (a channel list that does not parse, a domain that
// cannot be listed).
inline constexpr ImVec4 kInputErrorColour{1.0f, 0.35f, 0.35f, 1.0f};

// Wrapped, in `colour`: the panels' errors and warnings.
void TextWrappedColoured(const ImVec4& colour, std::string_view text);

template <class... A>
void TextWrappedf(fmt::format_string<A...> f, A&&... args) {
  fmt::memory_buffer& buf = textScratch();
  buf.clear();
  fmt::format_to(std::back_inserter(buf), f, std::forward<A>(args)...);
  TextWrappedUnformatted(std::string_view(buf.data(), buf.size()));
}

// A single-line text field editing `text` in place, growing it as needed; an empty hint shows none.
// Returns true when the text changed this frame.
bool InputString(const char* label, const char* hint, std::string& text);

}  // namespace lumetta::app::overlay
