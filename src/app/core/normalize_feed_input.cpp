#include "app/core/normalize_feed_input.hpp"

#include <array>

namespace lumetta::app {

namespace {

// UTF-8 encodings of the non-ASCII white-space characters: NEL, NBSP, OGHAM SPACE MARK,
// EN QUAD..HAIR SPACE, LINE and PARAGRAPH SEPARATOR, NARROW NBSP, MEDIUM MATHEMATICAL SPACE,
// IDEOGRAPHIC SPACE.
constexpr std::array<std::string_view, 19> kUnicodeSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Length of the white-space character at the start (front) or the end (!front) of s, or 0.
std::size_t spaceAt(std::string_view s, bool front) {
  if (s.empty()) return 0;
  if (isAsciiSpace(front ? s.front() : s.back())) return 1;
  for (std::string_view sp : kUnicodeSpaces) {
    if (front ? s.starts_with(sp) : s.ends_with(sp)) return sp.size();
  }
  return 0;
}

}  // namespace

std::string trimSpace(std::string_view s) {
  while (std::size_t n = spaceAt(s, true)) s.remove_prefix(n);
  while (std::size_t n = spaceAt(s, false)) s.remove_suffix(n);
  return std::string(s);
}

std::pair<std::string, std::string> normalizeFeedInput(std::string_view domain, std::string_view uuid) {
  return {trimSpace(domain), trimSpace(uuid)};
}

}  // namespace lumetta::app
