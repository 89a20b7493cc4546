/*
 * Parses command-line integers and booleans, and renders text as quoted, escaped strings for
 * messages. ParseInt takes off the sign, lets ParseUint read the magnitude and then applies the
 * signed limits. Parse failures go through numError, which wraps ErrSyntax or ErrRange so that the
 * cause can still be tested. The quoting functions and FirstCharacterLength share decodeRune, so
 * they agree on where a character ends.
 */
#include "app/core/strconv.hpp"

#include <limits>

namespace lumetta::app {

const base::Error ErrSyntax = base::NewError("invalid syntax");
const base::Error ErrRange = base::NewError("value out of range");

namespace {

// Sets the one bit that separates ASCII capitals from small letters: 'X' (0x58) becomes 'x'
// (0x78). Non-letters may change too, but none of them turns into a letter, so comparing the
// result with letters is sound.
char lower(char c) {
  return static_cast<char>(c | ('x' - 'X'));
}

base::Error numError(std::string_view fn, std::string_view num, const base::Error& cause) {
  return base::WrapText(cause,
                        "strconv." + std::string(fn) + ": parsing " + Quote(num) + ": " + cause.Text());
}

// Underscores must sit between digits (a base prefix counts as a digit).
bool underscoreOK(std::string_view s) {
  // Holds the class of the previous character: '^' at the start, '0' for a digit or base prefix,
  // '_' for an underscore, '!' for anything else. "0x_ff" passes because the prefix counts as '0';
  // "1__0" and "_1" fail.
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // A trailing underscore, as in "1_", has no digit after it to end the loop on.
  return saw != '_';
}

// Decodes one UTF-8 sequence at the start of s. Returns the code point and its length, or
// length 1 and -1 for an invalid or truncated sequence.
std::pair<std::int32_t, std::size_t> decodeRune(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Reads the first byte unchecked, so s must not be empty.
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  std::size_t n;
  std::int32_t cp;
  std::int32_t min;
  // 0xC0 and 0xC1 could only start overlong two-byte forms, and bytes above 0xF4 would exceed
  // 0x10FFFF, so neither is accepted as a lead byte.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  if (s.size() < n) return {-1, 1};
  for (std::size_t i = 1; i < n; ++i) {
    // Failing with length 1 makes the caller resume at the next byte, so a valid character after a
    // broken sequence is not swallowed.
    if ((b(i) & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // Rejects overlong forms, values past the Unicode limit and surrogates: E0 80 80 decodes to 0,
  // below the 0x800 minimum for three bytes.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
  return {cp, n};
}

// Printable beyond ASCII: everything except controls, separators other than the ASCII blank,
// format characters, private use and non-characters.
bool isPrintable(std::int32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r <= 0xA0 || r == 0xAD) return false;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
      (r >= 0x205F && r <= 0x2064) || r == 0x3000 || r == 0xFEFF) {
    return false;
  }
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  // Matches the last two code points of every plane, such as 0xFFFE and 0x1FFFF.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xF0000) return false;
  return true;
}

// Only the delimiter passed as quote is escaped, so Quote leaves a single quote alone. seq must be
// the bytes r was decoded from, because printable characters are copied from it unchanged.
void appendEscaped(std::string& out, std::string_view seq, std::int32_t r, char quote) {
  static constexpr char hex[] = "0123456789abcdef";
  if (r < 0) {
    unsigned char c = static_cast<unsigned char>(seq[0]);
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 0xF];
    return;
  }
  if (r == quote || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (isPrintable(r)) {
    out += seq;
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  auto hexDigits = [&](std::uint32_t v, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(v >> shift) & 0xF];
  };
  if (r < 0x20 || r == 0x7F) {
    out += "\\x";
    hexDigits(static_cast<std::uint32_t>(r), 2);
  } else if (r < 0x10000) {
    out += "\\u";
    hexDigits(static_cast<std::uint32_t>(r), 4);
  } else {
    out += "\\U";
    hexDigits(static_cast<std::uint32_t>(r), 8);
  }
}

}  // namespace

base::Result<std::uint64_t> ParseUint(std::string_view s, int bitSize) {
  constexpr std::string_view fn = "ParseUint";
  if (s.empty()) return base::Fail(numError(fn, s, ErrSyntax));
  const std::string_view s0 = s;
  unsigned base = 10;
  if (s[0] == '0') {
    // Three characters are required so that something follows the prefix. A bare "0x" falls
    // through to octal, where 'x' is not a valid digit and gives a syntax error.
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      // For "0" this leaves nothing to read and the result is 0; "010" gives 8, and "08" is a
      // syntax error.
      base = 8;
      s.remove_prefix(1);
    }
  }
  const std::uint64_t maxVal =
      bitSize >= 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << bitSize) - 1;
  // The smallest n for which n * base no longer fits 64 bits. For base 10 it is
  // 1844674407370955162, so the test before the multiplication catches the overflow.
  const std::uint64_t cutoff = std::numeric_limits<std::uint64_t>::max() / base + 1;
  bool underscores = false;
  std::uint64_t n = 0;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      // Placement is checked after the loop on s0, which still has the prefix that "0x_ff" depends
      // on.
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a') + 10;
    } else {
      return base::Fail(numError(fn, s0, ErrSyntax));
    }
    if (d >= base) return base::Fail(numError(fn, s0, ErrSyntax));
    if (n >= cutoff) return base::Fail(numError(fn, s0, ErrRange));
    n *= base;
    std::uint64_t n1 = n + d;
    // The first test catches a 64-bit wrap in the addition, the second a value too wide for
    // bitSize: with 8 bits, "256" reaches 256 against a maxVal of 255.
    if (n1 < n || n1 > maxVal) return base::Fail(numError(fn, s0, ErrRange));
    n = n1;
  }
  if (underscores && !underscoreOK(s0)) return base::Fail(numError(fn, s0, ErrSyntax));
  return n;
}

base::Result<std::int64_t> ParseInt(std::string_view s, int bitSize) {
  constexpr std::string_view fn = "ParseInt";
  if (s.empty()) return base::Fail(numError(fn, s, ErrSyntax));
  const std::string_view s0 = s;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  auto un = ParseUint(s, bitSize);
  if (!un) {
    // A syntax fault anywhere wins; an overflowing magnitude is out of range for any sign.
    if (!base::Is(un.error(), ErrRange)) return base::Fail(numError(fn, s0, ErrSyntax));
    return base::Fail(numError(fn, s0, ErrRange));
  }
  // Two's complement has one more negative value than positive: for 8 bits the cutoff is 128, so
  // "-128" is accepted and "128" is not.
  const std::uint64_t cutoff = std::uint64_t{1} << (bitSize - 1);
  if (!neg && *un >= cutoff) return base::Fail(numError(fn, s0, ErrRange));
  if (neg && *un > cutoff) return base::Fail(numError(fn, s0, ErrRange));
  // Negating while still unsigned avoids signed overflow for the lowest value, whose magnitude has
  // no positive int64 counterpart.
  if (neg) return static_cast<std::int64_t>(~*un + 1);
  return static_cast<std::int64_t>(*un);
}

base::Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return base::Fail(numError("ParseBool", s, ErrSyntax));
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  // decodeRune consumes at least one byte even on invalid input, so the loop ends.
  while (!s.empty()) {
    auto [r, n] = decodeRune(s);
    appendEscaped(out, s.substr(0, n), r, '"');
    s.remove_prefix(n);
  }
  out += '"';
  return out;
}

std::size_t FirstCharacterLength(std::string_view s) {
  return s.empty() ? 0 : decodeRune(s).second;
}

std::string QuoteFirstCharacter(std::string_view s) {
  std::string out = "'";
  if (!s.empty()) {
    auto [r, n] = decodeRune(s);
    appendEscaped(out, s.substr(0, n), r, '\'');
  }
  out += '\'';
  return out;
}

}  // namespace lumetta::app
