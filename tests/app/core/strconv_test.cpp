/*
 * Pins the integer and boolean parsers and the quoting helpers to exact values and exact error
 * texts. The integer tests run tables whose rows hold an input, a value and a message, where an
 * empty message means success. The parsers' errors embed the input in quoted form, so Quote's
 * escaping rules are part of their wording as well.
 */
#include "app/core/strconv.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace lumetta::app {
namespace {

// The signed 64-bit value serves both integer tables; the unsigned test casts it, which works
// because its expected values are small and not negative.
struct IntCase {
  std::string in;
  std::int64_t want;
  std::string err;  // empty: success
};

// The base comes from the prefix, and a bare leading zero means octal: "017" is 1 * 8 + 7 = 15,
// while "08" fails because 8 is no octal digit. An underscore may stand between digits or straight
// after a base prefix, but not first, last or doubled.
TEST(ParseInt, Table) {
  const IntCase cases[] = {
      {"0", 0, ""},
      {"42", 42, ""},
      {"+42", 42, ""},
      {"-42", -42, ""},
      {"0x1F", 31, ""},
      {"0X1f", 31, ""},
      {"0o17", 15, ""},
      {"017", 15, ""},
      {"0b101", 5, ""},
      {"-0x10", -16, ""},
      {"1_000", 1000, ""},
      {"0x_ff", 255, ""},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), ""},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), ""},
      {"abc", 0, R"(strconv.ParseInt: parsing "abc": invalid syntax)"},
      {"", 0, R"(strconv.ParseInt: parsing "": invalid syntax)"},
      {"-", 0, R"(strconv.ParseInt: parsing "-": invalid syntax)"},
      {"0x", 0, R"(strconv.ParseInt: parsing "0x": invalid syntax)"},
      {"08", 0, R"(strconv.ParseInt: parsing "08": invalid syntax)"},
      {"0b2", 0, R"(strconv.ParseInt: parsing "0b2": invalid syntax)"},
      {"1.5", 0, R"(strconv.ParseInt: parsing "1.5": invalid syntax)"},
      {" 1", 0, R"(strconv.ParseInt: parsing " 1": invalid syntax)"},
      {"1_", 0, R"(strconv.ParseInt: parsing "1_": invalid syntax)"},
      {"_1", 0, R"(strconv.ParseInt: parsing "_1": invalid syntax)"},
      {"1__0", 0, R"(strconv.ParseInt: parsing "1__0": invalid syntax)"},
      {"--1", 0, R"(strconv.ParseInt: parsing "--1": invalid syntax)"},
      {"9223372036854775808", 0, R"(strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
      {"-9223372036854775809", 0, R"(strconv.ParseInt: parsing "-9223372036854775809": value out of range)"},
      {"99999999999999999999", 0, R"(strconv.ParseInt: parsing "99999999999999999999": value out of range)"},
      {"0x8000000000000000", 0, R"(strconv.ParseInt: parsing "0x8000000000000000": value out of range)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseInt(c.in, 64);
    if (c.err.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().Text(), c.err);
      // The expected error kind is read off the message's ending, so a new failing row must end in
      // "range" for ErrRange; any other ending is checked against ErrSyntax.
      EXPECT_TRUE(base::Is(got.error(), c.err.ends_with("range") ? ErrRange : ErrSyntax));
    }
  }
}

// The limit follows the requested width: 4294967295 is 2^32 - 1 and passes, one more is out of
// range, and so is 2^64, which would not fit 64 bits either. A sign is a syntax error here, even
// the plus that ParseInt takes.
TEST(ParseUint, ThirtyTwoBitTable) {
  const IntCase cases[] = {
      {"0", 0, ""},
      {"4294967295", 4294967295, ""},
      {"0xffffffff", 4294967295, ""},
      {"0b11", 3, ""},
      {"4294967296", 0, R"(strconv.ParseUint: parsing "4294967296": value out of range)"},
      {"-1", 0, R"(strconv.ParseUint: parsing "-1": invalid syntax)"},
      {"+1", 0, R"(strconv.ParseUint: parsing "+1": invalid syntax)"},
      {"x", 0, R"(strconv.ParseUint: parsing "x": invalid syntax)"},
      {"18446744073709551616", 0, R"(strconv.ParseUint: parsing "18446744073709551616": value out of range)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseUint(c.in, 32);
    if (c.err.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, static_cast<std::uint64_t>(c.want));
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().Text(), c.err);
    }
  }
}

// A word may be all lower case, all upper case or capitalised; a mix such as "tRUE" fails, and
// surrounding space is not trimmed.
TEST(ParseBool, AcceptsTheTwelveWordsOnly) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    auto got = ParseBool(t);
    ASSERT_TRUE(got.has_value()) << t;
    EXPECT_TRUE(*got) << t;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    auto got = ParseBool(f);
    ASSERT_TRUE(got.has_value()) << f;
    EXPECT_FALSE(*got) << f;
  }
  for (const char* bad : {"maybe", "yes", "tRUE", "", "2", " true"}) {
    auto got = ParseBool(bad);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error().Text(), "strconv.ParseBool: parsing " + Quote(bad) + ": invalid syntax");
  }
  // Spelled out in full because the loop above builds its expected text with Quote, and a mistake
  // in Quote would show up on both sides there.
  EXPECT_EQ(ParseBool("maybe").error().Text(), R"(strconv.ParseBool: parsing "maybe": invalid syntax)");
}

// Escapes go by decoded character where the bytes are valid UTF-8 and byte by byte where they are
// not. F3 B0 80 80 decodes to U+F0000 and needs the eight-digit form, while the stray FF and the
// cut-off C3 each become a two-digit \x escape.
TEST(Quote, EscapesLikeGo) {
  // The row with a NUL passes its length, 5, since a string built from the bare literal would stop
  // at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\n", R"("tab\there\n")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},       // printable UTF-8 kept
      {"\xC2\xA0", R"("\u00a0")"},              // no-break space escaped
      {"\xFF\xC3", R"("\xff\xc3")"},            // invalid bytes, truncated sequence
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},    // an encoded surrogate is invalid
      {"\xF3\xB0\x80\x80", R"("\U000f0000")"},  // private use plane
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want);
  EXPECT_EQ(QuoteFirstCharacter("xyz"), "'x'");
  EXPECT_EQ(QuoteFirstCharacter("'"), R"('\'')");
  EXPECT_EQ(QuoteFirstCharacter("\xC3\xA9t"), "'\xC3\xA9'");
  // The length is in bytes, not characters: the accented letter takes two.
  EXPECT_EQ(FirstCharacterLength("\xC3\xA9t"), 2u);
  EXPECT_EQ(QuoteFirstCharacter("\xFF"), R"('\xff')");
}

}  // namespace
}  // namespace lumetta::app
