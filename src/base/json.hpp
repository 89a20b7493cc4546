#pragma once
// JSON on nlohmann/json, without exceptions escaping.
//
// Strict documents (files the user writes): DecodeStrictDocument reads exactly one root value, as a
// streaming decoder does: "decode JSON: %w" for a bad first value, "decode JSON: multiple root
// values" when a second complete value follows, "decode trailing JSON: %w" for other trailing text.
// StrictObject then checks that an object holds only known keys ("json: unknown field \"k\"").
//
// Lenient objects (definitions other programs write): LenientObject finds members without regard
// to letter case (an exact match wins) and ignores unknown ones; a member of the wrong JSON type is
// an error ("json: cannot unmarshal string into field \"rate\" of type object").
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace lumetta::base {

using Json = nlohmann::json;

Result<Json> DecodeStrictDocument(std::string_view text);

// Parses one whole text as a JSON value (no trailing text allowed); the error is the parser's message.
Result<Json> ParseJson(std::string_view text);

// The JSON type name used in messages: "object", "array", "string", "number", "bool", "null".
std::string_view JsonTypeName(const Json& j);

// "json: cannot unmarshal <got> into field \"<field>\" of type <want>".
Error JsonTypeError(const Json& got, std::string_view field, std::string_view want);

class StrictObject {
 public:
  // Fails unless j is an object (null is accepted as an empty object when nullOk).
  static Result<StrictObject> From(const Json& j, std::string_view what, bool nullOk = true);

  // Fails on the first key not in known, in document order.
  Error OnlyKeys(std::initializer_list<std::string_view> known) const;

  // The member, or nullptr when absent or null.
  const Json* Get(std::string_view key) const;

 private:
  explicit StrictObject(const Json* j) : j_(j) {}
  const Json* j_;
};

class LenientObject {
 public:
  // Fails unless j is an object.
  static Result<LenientObject> From(const Json& j, std::string_view what);

  // The member matched without regard to letter case, or nullptr when absent.
  const Json* Find(std::string_view name) const;

  // Typed members: nullopt when absent or null; an error when of another JSON type.
  Result<std::optional<std::string>> String(std::string_view name) const;
  Result<std::optional<std::int64_t>> Int(std::string_view name) const;
  Result<std::optional<double>> Number(std::string_view name) const;
  Result<std::optional<bool>> Bool(std::string_view name) const;
  Result<std::optional<LenientObject>> Object(std::string_view name) const;

  const Json& json() const { return *j_; }

 private:
  explicit LenientObject(const Json* j) : j_(j) {}
  const Json* j_;
};

}  // namespace lumetta::base
