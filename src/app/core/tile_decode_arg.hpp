#pragma once
// --tile-decode: how the renderer decodes the pictures. The renderer maps the words to its own
// choice; start-up only refuses another word, before any window exists.
#include <optional>
#include <string>

namespace lumetta::app {

// The refusal for a --tile-decode value other than auto, shader or cpu; none for those.
std::optional<std::string> tileDecodeRefusal(const std::string& value);

}  // namespace lumetta::app
