/*
 * Checks FormatDuration and ParseDuration against tables of exact texts and nanosecond counts,
 * then feeds the output of the first into the second. The tables lean on the edges of int64, on
 * fractions and on the micro sign, where arithmetic or encoding is most likely to slip. Parse
 * failures come back as errors whose whole text is compared, so a change of wording breaks these
 * tests.
 */
#include "base/duration.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace lumetta::base {
namespace {

using namespace std::chrono_literals;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// The magnitude of kMin is one more than kMax, so it cannot be negated within int64; formatting
// and parsing must both cope with that.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct FormatCase {
  std::int64_t ns;
  std::string text;
};

TEST(Duration, Format) {
  // Below one second a single unit is used, ns, µs or ms. From one second on, the text is built of
  // hours, minutes and seconds, and zero parts after the first are kept: 3600s gives "1h0m0s", and
  // 3723.5s is 3600 + 120 + 3.5, giving "1h2m3.5s".
  const FormatCase cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {100, "100ns"},
      {999, "999ns"},
      {1000, "1\u00B5s"},
      {1500, "1.5\u00B5s"},
      {1001, "1.001\u00B5s"},
      {500'000'000, "500ms"},
      {1'500'000, "1.5ms"},
      {999'999'999, "999.999999ms"},
      {1'000'000'000, "1s"},
      {1'500'000'000, "1.5s"},
      {1'000'000'001, "1.000000001s"},
      {59'000'000'000, "59s"},
      {60'000'000'000, "1m0s"},
      {90'000'000'000, "1m30s"},
      {3600'000'000'000, "1h0m0s"},
      {3723'000'000'000, "1h2m3s"},
      {3723'500'000'000, "1h2m3.5s"},
      {-1'500'000'000, "-1.5s"},
      {-1, "-1ns"},
      {-1500, "-1.5\u00B5s"},
      {-90'000'000'000, "-1m30s"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(Duration(c.ns)), c.text) << c.ns;
  }
  // The micro sign is U+00B5, not the Greek mu.
  EXPECT_EQ(FormatDuration(1500ns), "1.5\xC2\xB5s");
}

struct ParseCase {
  std::string text;
  std::int64_t ns;
};

TEST(Duration, ParseAccepts) {
  // Parts are summed, so "1s.5s" is 1s plus 0.5s. The 19-digit third of an hour must give exactly
  // 1200s although the exact product lies a hair below it, whereas the .9 of a nanosecond is cut
  // off. Both spellings of micro, U+00B5 and U+03BC, are accepted, as is plain "us".
  const ParseCase cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"0s", 0},
      {"300ms", 300'000'000},
      {"1.5h", 5400'000'000'000},
      {"2h45m", (2 * 3600 + 45 * 60) * 1'000'000'000LL},
      {"-1.5h", -5400'000'000'000},
      {"+5s", 5'000'000'000},
      {".5s", 500'000'000},
      {"5.s", 5'000'000'000},
      {"1us", 1000},
      {"1\u00B5s", 1000},
      {"1\u03BCs", 1000},
      {"1ns", 1},
      {"1.5\u00B5s", 1500},
      {"1h2m3s", 3723'000'000'000},
      {"1m30s", 90'000'000'000},
      {"1.000000001s", 1'000'000'001},
      {"100.00100s", 100'001'000'000},
      {"3m3.5s", 183'500'000'000},
      {"1s.5s", 1'500'000'000},
      {"0.3333333333333333333h", 1200'000'000'000},
      {"9223372036854775807ns", kMax},
      {"9223372036854775.807us", kMax},
      {"2562047h47m16.854775807s", kMax},
      {"9223372036854775807.9ns", kMax},  // a fraction of a nanosecond is dropped
      {"-9223372036854775808ns", kMin},
      {"-2562047h47m16.854775808s", kMin},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.text);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(d.has_value()) << c.text << ": " << d.error().Text();
    EXPECT_EQ(d->count(), c.ns) << c.text;
  }
}

struct RejectCase {
  std::string text;
  std::string message;
};

TEST(Duration, ParseRejectsWithExactText) {
  // A unit name runs on to the next digit or dot, which is why "1s " reports the unit "s " with
  // its space. The range cases sit just outside int64: 9223372036854775808ns is kMax + 1, and
  // 2562047h47m17s passes the limit by less than a second.
  const RejectCase cases[] = {
      {"90", "time: missing unit in duration \"90\""},
      {"1h30", "time: missing unit in duration \"1h30\""},
      {".5", "time: missing unit in duration \".5\""},
      {"1s.5", "time: invalid duration \"1s.5\""},
      {"1x", "time: unknown unit \"x\" in duration \"1x\""},
      {"3h1x", "time: unknown unit \"x\" in duration \"3h1x\""},
      {"1sec", "time: unknown unit \"sec\" in duration \"1sec\""},
      {"", "time: invalid duration \"\""},
      {"s", "time: invalid duration \"s\""},
      {"1.s.5", "time: invalid duration \"1.s.5\""},
      {"--1s", "time: invalid duration \"--1s\""},
      {"-", "time: invalid duration \"-\""},
      {".s", "time: invalid duration \".s\""},
      {"+.s", "time: invalid duration \"+.s\""},
      {"1s ", "time: unknown unit \"s \" in duration \"1s \""},
      {" 1s", "time: invalid duration \" 1s\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"2562048h", "time: invalid duration \"2562048h\""},
      {"-9223372036854775809ns", "time: invalid duration \"-9223372036854775809ns\""},
      {"99999999999999999999s", "time: invalid duration \"99999999999999999999s\""},
      {"2562047h47m17s", "time: invalid duration \"2562047h47m17s\""},
      // Non-printable and non-ASCII bytes are quoted as \x escapes; quotes are escaped.
      {"1\xC3\xA9", "time: unknown unit \"\\xc3\\xa9\" in duration \"1\\xc3\\xa9\""},
      {"\"1s\"", "time: invalid duration \"\\\"1s\\\"\""},
      {"1\ts", "time: unknown unit \"\\x09s\" in duration \"1\\x09s\""},
  };
  for (const auto& c : cases) {
    auto d = ParseDuration(c.text);
    ASSERT_FALSE(d.has_value()) << c.text << " parsed as " << d->count();
    EXPECT_EQ(d.error().Text(), c.message) << c.text;
  }
}

TEST(Duration, FormatThenParseRoundTrips) {
  // 59'999'999'999 must stay "59.999999999s" and not round up to a minute, and 86400'000'000'007
  // is 24 hours plus 7ns, whose small remainder must survive the zero minutes. kMax and kMin cover
  // both ends of the range.
  const std::int64_t values[] = {0, 1, 999, 1000, 1500, 123'456'789, 1'000'000'000, 59'999'999'999,
                                 3723'500'000'000, 86400'000'000'007, kMax, kMin, -1, -123'456'789};
  for (std::int64_t v : values) {
    auto d = ParseDuration(FormatDuration(Duration(v)));
    ASSERT_TRUE(d.has_value()) << v;
    EXPECT_EQ(d->count(), v);
  }
}

}  // namespace
}  // namespace lumetta::base
