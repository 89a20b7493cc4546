#pragma once
// Flow ids. Parsing accepts optional surrounding braces, hex digits of either case and '-' anywhere,
// and needs exactly 32 hex digits; the text form is always lower-case 8-4-4-4-12, which is how flow
// directories are named.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumetta::mxl {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};  // in textual order

  static std::optional<Uuid> Parse(std::string_view text);
  std::string Text() const;
  bool operator==(const Uuid&) const = default;
};

}  // namespace lumetta::mxl
