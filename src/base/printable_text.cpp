/*
 * Masks control bytes in place; the unsigned cast spares UTF-8 bytes above 0x7F.
 */
#include "base/printable_text.hpp"

namespace lumetta::base {

std::string PrintableText(std::string text) {
  for (char& c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return text;
}

}  // namespace lumetta::base
