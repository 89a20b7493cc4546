/*
 * Finds where each JSON value ends before handing it to nlohmann/json, turns the parser's
 * exceptions into Error results, and gives checked views of parsed objects. DecodeStrictDocument
 * measures the first value with valueEnd, parses it, then parses what follows to tell a second
 * root from stray text. StrictObject and LenientObject hold only a pointer into the Json given to
 * From, so that Json must outlive them and the pointers that Get and Find return.
 */
#include "base/json.hpp"

#include <algorithm>
#include <limits>

namespace lumetta::base {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  return i;
}

// The end of the JSON value starting at i (after white space): the matching bracket of an object or
// array, the closing quote of a string, or the end of a scalar token. For malformed text it stops
// somewhere sensible; the parser then reports the fault.
std::size_t valueEnd(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i;
  char c = s[i];
  if (c == '{' || c == '[') {
    int depth = 0;
    for (; i < s.size(); ++i) {
      char ch = s[i];
      if (ch == '"') {
        for (++i; i < s.size() && s[i] != '"'; ++i) {
          // The character after a backslash is stepped over, so an escaped quote does not end the
          // string and brackets inside the string stay uncounted.
          if (s[i] == '\\') ++i;
        }
      } else if (ch == '{' || ch == '[') {
        ++depth;
      } else if (ch == '}' || ch == ']') {
        // Kinds of bracket are not matched: "[}" ends here after two characters, and the parser
        // then rejects it.
        if (--depth == 0) return i + 1;
      }
    }
    return s.size();
  }
  if (c == '"') {
    for (++i; i < s.size() && s[i] != '"'; ++i) {
      if (s[i] == '\\') ++i;
    }
    // An unclosed string of three characters leaves i at 3, so i + 1 is clamped to the size and
    // callers can pass it on as an offset.
    return std::min(i + 1, s.size());
  }
  while (i < s.size() && !isSpace(s[i]) && s[i] != '{' && s[i] != '[' && s[i] != '"' && s[i] != '}' &&
         s[i] != ']' && s[i] != ',' && s[i] != ':') {
    ++i;
  }
  // A stray delimiter stops the loop above at once, so one character is taken: for "}" the parser
  // then gets "}" to reject instead of an empty text.
  return i == 0 || c == '}' || c == ']' || c == ',' || c == ':' ? i + 1 : i;
}

// nlohmann's message without its "[json.exception.parse_error.101] " prefix.
std::string parserMessage(const std::exception& e) {
  std::string_view m = e.what();
  if (!m.empty() && m.front() == '[') {
    auto close = m.find("] ");
    if (close != std::string_view::npos) m.remove_prefix(close + 2);
  }
  return std::string(m);
}

bool foldEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only ASCII letters fold; other bytes, such as those of UTF-8 sequences, must be equal.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Result<Json> ParseJson(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return Fail(NewError(parserMessage(e)));
  }
}

Result<Json> DecodeStrictDocument(std::string_view text) {
  std::size_t start = skipSpace(text, 0);
  std::size_t end = valueEnd(text, start);
  // Leading white space is kept, so a position in the parser's message counts from the start of
  // the document.
  auto first = ParseJson(text.substr(0, end));
  if (!first) return Fail(Wrap(first.error(), "decode JSON"));
  std::size_t next = skipSpace(text, end);
  if (next == text.size()) return first;
  // Only the next value is tried: "1 2 x" gives the multiple roots error, while "1 x" gives the
  // trailing one.
  auto second = ParseJson(text.substr(next, valueEnd(text, next) - next));
  if (second) return Fail(NewError("decode JSON: multiple root values"));
  return Fail(Wrap(second.error(), "decode trailing JSON"));
}

std::string_view JsonTypeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::null:
      return "null";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

Error JsonTypeError(const Json& got, std::string_view field, std::string_view want) {
  return Errorf("json: cannot unmarshal {} into field \"{}\" of type {}", JsonTypeName(got), field, want);
}

Result<StrictObject> StrictObject::From(const Json& j, std::string_view what, bool nullOk) {
  // An accepted null is stored as it is, so OnlyKeys and Get must each test for an object first.
  if (j.is_object() || (nullOk && j.is_null())) return StrictObject(&j);
  return Fail(JsonTypeError(j, what, "object"));
}

Error StrictObject::OnlyKeys(std::initializer_list<std::string_view> known) const {
  if (!j_->is_object()) return Error{};
  // Json keeps its members sorted by key, so of several unknown keys the one that sorts first is
  // reported.
  for (auto it = j_->begin(); it != j_->end(); ++it) {
    if (std::find(known.begin(), known.end(), std::string_view(it.key())) == known.end()) {
      return Errorf("json: unknown field \"{}\"", it.key());
    }
  }
  return Error{};
}

const Json* StrictObject::Get(std::string_view key) const {
  if (!j_->is_object()) return nullptr;
  auto it = j_->find(key);
  if (it == j_->end() || it->is_null()) return nullptr;
  return &*it;
}

Result<LenientObject> LenientObject::From(const Json& j, std::string_view what) {
  if (j.is_object()) return LenientObject(&j);
  return Fail(JsonTypeError(j, what, "object"));
}

// A member holding null is returned as such, unlike in StrictObject::Get; the typed readers below
// test for it themselves.
const Json* LenientObject::Find(std::string_view name) const {
  auto exact = j_->find(name);
  if (exact != j_->end()) return &*exact;
  // Members come in sorted key order, so for "rate" with both "Rate" and "RATE" present, "RATE" is
  // taken.
  for (auto it = j_->begin(); it != j_->end(); ++it) {
    if (foldEqual(it.key(), name)) return &*it;
  }
  return nullptr;
}

Result<std::optional<std::string>> LenientObject::String(std::string_view name) const {
  const Json* m = Find(name);
  if (!m || m->is_null()) return std::optional<std::string>{};
  if (!m->is_string()) return Fail(JsonTypeError(*m, name, "string"));
  return std::optional<std::string>(m->get<std::string>());
}

Result<std::optional<std::int64_t>> LenientObject::Int(std::string_view name) const {
  const Json* m = Find(name);
  if (!m || m->is_null()) return std::optional<std::int64_t>{};
  // The parser stores 5 as unsigned and -5 as signed, and is_number_integer is true of both, hence
  // the second test. Unsigned values pass below only up to 9223372036854775807; a float such as
  // 1.0 is an error.
  if (m->is_number_integer() && !m->is_number_unsigned()) return std::optional<std::int64_t>(m->get<std::int64_t>());
  if (m->is_number_unsigned() && m->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    return std::optional<std::int64_t>(static_cast<std::int64_t>(m->get<std::uint64_t>()));
  }
  return Fail(JsonTypeError(*m, name, "integer"));
}

Result<std::optional<double>> LenientObject::Number(std::string_view name) const {
  const Json* m = Find(name);
  if (!m || m->is_null()) return std::optional<double>{};
  // Integers pass too and are converted, so those beyond 2^53 may lose precision.
  if (!m->is_number()) return Fail(JsonTypeError(*m, name, "number"));
  return std::optional<double>(m->get<double>());
}

Result<std::optional<bool>> LenientObject::Bool(std::string_view name) const {
  const Json* m = Find(name);
  if (!m || m->is_null()) return std::optional<bool>{};
  if (!m->is_boolean()) return Fail(JsonTypeError(*m, name, "bool"));
  return std::optional<bool>(m->get<bool>());
}

Result<std::optional<LenientObject>> LenientObject::Object(std::string_view name) const {
  const Json* m = Find(name);
  if (!m || m->is_null()) return std::optional<LenientObject>{};
  if (!m->is_object()) return Fail(JsonTypeError(*m, name, "object"));
  return std::optional<LenientObject>(LenientObject(m));
}

}  // namespace lumetta::base
