/*
 * Matches three exact, lower-case words, so "CPU" and an empty value are refused with the value
 * quoted.
 */
#include "app/core/tile_decode_arg.hpp"

#include <fmt/format.h>

namespace lumetta::app {

std::optional<std::string> tileDecodeRefusal(const std::string& value) {
  if (value == "auto" || value == "shader" || value == "cpu") return std::nullopt;
  return fmt::format("invalid --tile-decode {:?}: want auto, shader or cpu", value);
}

}  // namespace lumetta::app
