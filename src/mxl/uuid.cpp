/*
 * Converts flow ids between text and 16 bytes, two hex digits per byte with the high half first.
 */
#include "mxl/uuid.hpp"

namespace lumetta::mxl {

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<Uuid> Uuid::Parse(std::string_view text) {
  // Braces come off only as a pair; a lone one fails below as a non-hex character.
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') text = text.substr(1, text.size() - 2);
  Uuid u;
  std::size_t digits = 0;
  for (char c : text) {
    if (c == '-') continue;
    int v = hexValue(c);
    // The limit stops a 33rd digit before it could write past bytes[15].
    if (v < 0 || digits >= 32) return std::nullopt;
    if (digits % 2 == 0) {
      u.bytes[digits / 2] = static_cast<std::uint8_t>(v << 4);
    } else {
      u.bytes[digits / 2] |= static_cast<std::uint8_t>(v);
    }
    ++digits;
  }
  if (digits != 32) return std::nullopt;
  return u;
}

std::string Uuid::Text() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, making 32 digits + 4 = 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[bytes[i] >> 4]);
    s.push_back(kHex[bytes[i] & 0xF]);
  }
  return s;
}

}  // namespace lumetta::mxl
