#pragma once
// Number and boolean parsing for command-line values, with the messages users of Go tools know:
//   strconv.ParseInt: parsing "abc": invalid syntax
//   strconv.ParseUint: parsing "4294967296": value out of range
// Integers use base prefixes: 0x hexadecimal, 0o or a leading 0 octal, 0b binary, otherwise decimal;
// underscores may separate digits ("1_000", "0x_ff"). Plus the quoting used in messages (%q).
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace lumetta::app {

// The causes of every parse failure, compared by identity.
extern const base::Error ErrSyntax;  // "invalid syntax"
extern const base::Error ErrRange;   // "value out of range"

// A signed integer of bitSize bits (1..64).
base::Result<std::int64_t> ParseInt(std::string_view s, int bitSize);
// An unsigned integer of bitSize bits (1..64); no sign is accepted.
base::Result<std::uint64_t> ParseUint(std::string_view s, int bitSize);
// 1, t, T, TRUE, true, True, 0, f, F, FALSE, false, False.
base::Result<bool> ParseBool(std::string_view s);

// A double-quoted string: printable characters as they are, quotes and backslashes escaped,
// control and non-printable characters as \n, \xHH, \uHHHH; invalid UTF-8 bytes as \xHH.
std::string Quote(std::string_view s);
// The first character of s (one UTF-8 sequence, or one byte when invalid) in single quotes.
std::string QuoteFirstCharacter(std::string_view s);
// The byte length of the first character of s as QuoteFirstCharacter sees it (0 for empty s).
std::size_t FirstCharacterLength(std::string_view s);

}  // namespace lumetta::app
