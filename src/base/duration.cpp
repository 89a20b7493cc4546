/*
 * Converts durations to and from their compact text. FormatDuration fills a buffer from its end
 * towards its start, so the unit is written first and the digits before it, with fmtFrac leaving
 * the whole part for fmtInt. ParseDuration adds up number-and-unit pairs as an unsigned magnitude
 * in nanoseconds and applies the sign last.
 */
#include "base/duration.hpp"

#include <cstdint>

namespace lumetta::base {

namespace {

// Writes the fraction digits of v (prec of them, trailing zeros dropped) right to left before w.
std::size_t fmtFrac(char* buf, std::size_t w, std::uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    char digit = static_cast<char>(v % 10);
    // With v = 1500 and prec = 3 the two zeros are dropped, "5" and the point are written, and v
    // is left as 1; with v = 2000 no point appears.
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

std::size_t fmtInt(char* buf, std::size_t w, std::uint64_t v) {
  // Zero needs its own branch because the loop below would write no digit, losing the 0 in "1m0s".
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

// Double-quotes s; bytes outside printable ASCII become \xHH, quotes and backslashes are escaped.
std::string quote(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// The magnitude of the smallest Duration, one more than the largest; ParseDuration lets it through
// only with a minus sign.
constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;

struct UnitEntry {
  std::string_view name;
  std::uint64_t ns;
};
constexpr UnitEntry kUnits[] = {
    {"ns", 1},
    {"us", 1000},
    {"\xC2\xB5s", 1000},  // U+00B5 micro sign
    {"\xCE\xBCs", 1000},  // U+03BC Greek small letter mu
    {"ms", 1000000},
    {"s", 1000000000},
    {"m", 60ull * 1000000000},
    {"h", 3600ull * 1000000000},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string FormatDuration(Duration d) {
  char buf[32];
  // w is the start of the text written so far; the longest result, for the smallest Duration,
  // takes 25 bytes.
  std::size_t w = sizeof buf;
  const std::int64_t n = d.count();
  std::uint64_t u = static_cast<std::uint64_t>(n);
  const bool neg = n < 0;
  // Negating in unsigned arithmetic also works for the smallest value, whose positive counterpart
  // does not fit in int64.
  if (neg) u = ~u + 1;
  if (u < 1000000000ull) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < 1000ull) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1000000ull) {
      prec = 3;
      // The two UTF-8 bytes of the micro sign go in last byte first, since the buffer fills
      // backwards.
      buf[--w] = '\xB5';
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = fmtFrac(buf, w, u, prec);
    w = fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = fmtFrac(buf, w, u, 9);
    // u now counts whole seconds: 3723 gives 3s, then the remaining 62 minutes give 2m and 1h.
    w = fmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = fmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

Result<Duration> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  auto invalid = [&] { return Fail(NewError("time: invalid duration " + quote(orig))); };
  std::string_view s = text;
  std::uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration::zero();
  if (s.empty()) return invalid();
  for (bool first = true; !s.empty(); first = false) {
    std::uint64_t v = 0, f = 0;
    double scale = 1;
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid();
    // The integer part.
    std::size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      // Checked before multiplying, so v * 10 plus a digit cannot wrap around 64 bits.
      if (v > kLimit / 10) return invalid();
      v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
      if (v > kLimit) return invalid();
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      std::size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && isDigit(s[j]); ++j) {
        // Digits beyond what f can hold are consumed but ignored, and scale stops with them, so a
        // long fraction loses precision instead of failing.
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        std::uint64_t y = f * 10 + static_cast<std::uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) return invalid();
    std::size_t k = 0;
    while (k < s.size() && !(s[k] == '.' || isDigit(s[k]))) ++k;
    if (k == 0) {
      // A bare fraction after a unit ("1.s.5", "1s.5") is a misplaced point, not a number whose
      // unit was left out.
      if (!pre && !first) return invalid();
      return Fail(NewError("time: missing unit in duration " + quote(orig)));
    }
    std::string_view unitName = s.substr(0, k);
    s.remove_prefix(k);
    const UnitEntry* unit = nullptr;
    for (const auto& u : kUnits) {
      if (u.name == unitName) unit = &u;
    }
    if (!unit) {
      return Fail(NewError("time: unknown unit " + quote(unitName) + " in duration " + quote(orig)));
    }
    if (v > kLimit / unit->ns) return invalid();
    v *= unit->ns;
    if (f > 0) {
      // For "1.5s", f = 5 and scale = 10 add 5 * 100000000 ns; anything below a nanosecond is cut
      // off.
      v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(unit->ns) / scale));
      if (v > kLimit) return invalid();
    }
    d += v;
    if (d > kLimit) return invalid();
  }
  if (neg) return Duration(static_cast<std::int64_t>(~d + 1));
  if (d > kLimit - 1) return invalid();
  return Duration(static_cast<std::int64_t>(d));
}

}  // namespace lumetta::base
