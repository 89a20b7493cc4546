/*
 * Checks the JSON helpers from text to typed fields. DecodeStrictDocument and ParseJson turn text
 * into a Json value or an Error; StrictObject and LenientObject then read objects from such a
 * value. The strict reader matches key names exactly and can report unknown ones, while the
 * lenient reader ignores extras and falls back to any letter case. The last test feeds both
 * decoders random, huge and deeply nested input to show that failures come back as results, not
 * exceptions.
 */
#include "base/json.hpp"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace lumetta::base {
namespace {

TEST(StrictJson, AcceptsOneRootValue) {
  // White space around the value is allowed, and braces or quotes inside strings must not be taken
  // for the end of the document.
  const char* docs[] = {
      "{}", "{\"a\": 1}", "  {\"a\": {\"b\": [1, 2, \"}\"]}}  ", "{\"a\":1}\n\n\n", "{\"a\":1}\r\n\t \n",
      "[1,2]", "\"x\"", "42", "null", "{\"s\": \"with \\\" quote and } brace\"}\n",
  };
  for (const char* d : docs) {
    auto j = DecodeStrictDocument(d);
    // The message is evaluated only on failure, so error() is not called on a result that holds a
    // value.
    EXPECT_TRUE(j.has_value()) << d << ": " << j.error().Text();
  }
  auto j = DecodeStrictDocument("{\"a\": {\"b\": 2}}\n\n");
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ((*j)["a"]["b"], 2);
}

TEST(StrictJson, SecondValueOrTrailingText) {
  struct Case {
    std::string doc;
    std::string prefix;  // the whole text when exact
    bool exact;
  };
  // What follows the first value decides the error: a second well-formed value gives the fixed
  // text, while anything that fails to parse gives the trailing prefix and the decoder's message.
  // So "{} []" is multiple roots, but "{} {\"a\" 1}", with its colon absent, is a trailing error.
  const Case cases[] = {
      {"{}{}", "decode JSON: multiple root values", true},
      {"{\"a\":1}\n{\"b\":2}\n", "decode JSON: multiple root values", true},
      {"{} []", "decode JSON: multiple root values", true},
      {"{} 3", "decode JSON: multiple root values", true},
      {"1 2", "decode JSON: multiple root values", true},
      {"\"a\" \"b\"", "decode JSON: multiple root values", true},
      {"{} x", "decode trailing JSON: ", false},
      {"{\"a\":1}\n\nstray text", "decode trailing JSON: ", false},
      {"{} {\"a\":", "decode trailing JSON: ", false},
      {"{} }", "decode trailing JSON: ", false},
      {"{} ,", "decode trailing JSON: ", false},
      {"{} {\"a\" 1}", "decode trailing JSON: ", false},
  };
  for (const auto& c : cases) {
    auto j = DecodeStrictDocument(c.doc);
    ASSERT_FALSE(j.has_value()) << c.doc;
    const std::string& t = j.error().Text();
    if (c.exact) {
      EXPECT_EQ(t, c.prefix) << c.doc;
    } else {
      // rfind with position 0 can match only at the start, so a result of 0 means the text begins
      // with the prefix.
      EXPECT_EQ(t.rfind(c.prefix, 0), 0u) << c.doc << " gave " << t;
      EXPECT_GT(t.size(), c.prefix.size()) << "the decoder's message follows";
    }
  }
}

TEST(StrictJson, BadFirstValueIsADecodeError) {
  // Empty and blank input are errors too, not an empty document.
  const char* docs[] = {"", "   \n", "{", "{\"a\":}", "{\"a\" 1}", "nul", "[1,]", "x{}", "}", "{\"a\":1,}",
                        "\"unterminated", "{\"a\":\"\\"};
  for (const char* d : docs) {
    auto j = DecodeStrictDocument(d);
    ASSERT_FALSE(j.has_value()) << d;
    const std::string& t = j.error().Text();
    EXPECT_EQ(t.rfind("decode JSON: ", 0), 0u) << d << " gave " << t;
    // Both failures share the "decode JSON: " prefix, so the multiple-roots text is ruled out
    // separately.
    EXPECT_NE(t, "decode JSON: multiple root values") << d;
    EXPECT_GT(t.size(), std::string("decode JSON: ").size()) << d;
  }
}

TEST(StrictJson, UnknownKeysAtEveryLevel) {
  auto j = DecodeStrictDocument(R"({"on_failure": "wait", "retry": {"max_attempts": 3, "bogus": 1}})");
  ASSERT_TRUE(j.has_value());
  auto root = StrictObject::From(*j, "playlist");
  ASSERT_TRUE(root.has_value());
  // OnlyKeys returns an Error, so false means success. It limits which keys may appear but does
  // not demand them: "entries" is allowed and absent.
  EXPECT_FALSE(root->OnlyKeys({"on_failure", "retry", "entries"}));
  EXPECT_EQ(root->OnlyKeys({"on_failure"}).Text(), "json: unknown field \"retry\"");
  ASSERT_NE(root->Get("retry"), nullptr);
  EXPECT_EQ(root->Get("entries"), nullptr);
  // OnlyKeys on the root did not look inside "retry"; each nested object needs its own
  // StrictObject and its own check for "bogus" to be found.
  auto retry = StrictObject::From(*root->Get("retry"), "retry");
  ASSERT_TRUE(retry.has_value());
  EXPECT_EQ(retry->OnlyKeys({"max_attempts", "initial_delay", "max_delay"}).Text(), "json: unknown field \"bogus\"");

  // Key names are exact in strict mode.
  auto k = DecodeStrictDocument(R"({"On_Failure": "wait"})");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(StrictObject::From(*k, "playlist")->OnlyKeys({"on_failure"}).Text(), "json: unknown field \"On_Failure\"");
}

TEST(StrictJson, ObjectTypeAndNull) {
  Json n = nullptr;
  auto asNull = StrictObject::From(n, "retry");
  ASSERT_TRUE(asNull.has_value()) << "null reads as an empty object";
  EXPECT_FALSE(asNull->OnlyKeys({}));
  EXPECT_EQ(asNull->Get("x"), nullptr);
  // The third argument set to false makes null an error instead of an empty object.
  EXPECT_FALSE(StrictObject::From(n, "retry", false).has_value());

  Json s = "text";
  auto bad = StrictObject::From(s, "retry");
  ASSERT_FALSE(bad.has_value());
  // The name passed to From is the field named in the message.
  EXPECT_EQ(bad.error().Text(), "json: cannot unmarshal string into field \"retry\" of type object");

  Json withNull = Json::parse(R"({"a": null})");
  EXPECT_EQ(StrictObject::From(withNull, "x")->Get("a"), nullptr) << "null members read as absent";
}

TEST(LenientJson, IgnoresUnknownAndMatchesAnyLetterCase) {
  Json j = Json::parse(R"({"Format": "video", "GRAIN_RATE": {"numerator": 50}, "extra": [1, 2], "width": 1920})");
  auto o = LenientObject::From(j, "flow");
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->String("format").value(), "video");
  EXPECT_EQ(o->Int("WIDTH").value(), 1920);
  auto rate = o->Object("grain_rate");
  // Object returns a result around an optional: the outer has_value means no type error, the inner
  // one that the member is present.
  ASSERT_TRUE(rate.has_value() && rate->has_value());
  EXPECT_EQ((*rate)->Int("Numerator").value(), 50);
  // A missing member is not an error: the result holds a value, and that value is an empty
  // optional.
  EXPECT_EQ(o->String("missing").value(), std::nullopt);
  EXPECT_EQ(o->Find("missing"), nullptr);
}

TEST(LenientJson, ExactMatchWins) {
  // "Rate" sorts before "rate"; the exact spelling must still be chosen.
  Json j = Json::parse(R"({"Rate": 1, "rate": 2, "RATE": 3})");
  auto o = LenientObject::From(j, "flow");
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->Int("rate").value(), 2);
  EXPECT_EQ(o->Int("Rate").value(), 1);
  EXPECT_EQ(o->Int("RATE").value(), 3);
  // No member is spelled this way, so any of the three may match; the test requires just that one
  // is found.
  EXPECT_TRUE(o->Int("rAtE").value().has_value());
}

TEST(LenientJson, WrongTypesAreErrors) {
  // The value of "big" is 2^64 - 1, which fits uint64 but not int64, so Int must refuse it rather
  // than wrap it to -1.
  Json j = Json::parse(R"({"s": 5, "i": "5", "f": 1.5, "b": "true", "o": [], "big": 18446744073709551615,
                           "n": null, "neg": -7, "num": 3, "flag": false})");
  auto o = LenientObject::From(j, "flow");
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->String("s").error().Text(), "json: cannot unmarshal number into field \"s\" of type string");
  EXPECT_EQ(o->Int("i").error().Text(), "json: cannot unmarshal string into field \"i\" of type integer");
  EXPECT_FALSE(o->Int("f").has_value()) << "a fraction is not an integer";
  EXPECT_FALSE(o->Int("big").has_value()) << "beyond int64";
  EXPECT_EQ(o->Bool("b").error().Text(), "json: cannot unmarshal string into field \"b\" of type bool");
  EXPECT_EQ(o->Object("o").error().Text(), "json: cannot unmarshal array into field \"o\" of type object");
  // Number takes integers as well as fractions, so the 5 that String refused reads as 5.0, but it
  // does not convert the string "5".
  EXPECT_EQ(o->Number("s").value(), 5.0);
  EXPECT_FALSE(o->Number("i").has_value());

  // null reads as absent for every type.
  EXPECT_EQ(o->String("n").value(), std::nullopt);
  EXPECT_EQ(o->Int("n").value(), std::nullopt);
  EXPECT_EQ(o->Object("n").value(), std::nullopt);
  EXPECT_EQ(o->Bool("n").value(), std::nullopt);
  EXPECT_EQ(o->Number("n").value(), std::nullopt);

  EXPECT_EQ(o->Int("neg").value(), -7);
  EXPECT_EQ(o->Number("f").value(), 1.5);
  EXPECT_EQ(o->Number("num").value(), 3.0);
  // Compares the optional's content: a present false must stay distinct from an absent member.
  EXPECT_EQ(o->Bool("flag").value(), false);

  Json arr = Json::parse("[1]");
  auto notObj = LenientObject::From(arr, "flow");
  ASSERT_FALSE(notObj.has_value());
  EXPECT_EQ(notObj.error().Text(), "json: cannot unmarshal array into field \"flow\" of type object");
}

TEST(ParseJson, WholeTextOnly) {
  EXPECT_TRUE(ParseJson(R"({"a": [1, 2.5, "x", true, null]})").has_value());
  // ParseJson also refuses a second value, though its wording is not pinned here as it is for
  // DecodeStrictDocument.
  auto bad = ParseJson("{} {}");
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(bad.error().Text().empty());
  EXPECT_EQ(bad.error().Text().find("[json.exception"), std::string::npos) << "the library's tag is dropped";
}

TEST(Json, NoExceptionEscapesOnJunk) {
  // A fixed seed makes the junk the same on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Mostly JSON punctuation, digits and letters of the literals, so that random strings often get
  // some way into the parser; the control characters and the bytes 0xC3 and 0xFF add bad text
  // encoding.
  const std::string alphabet = "{}[]\":,\\ \n\t0123456789.eE+-truefalsnul\x01\x7f\xc3\xff";
  std::string big;
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    // Lengths run from 0 to 63, so the empty string can occur as well.
    const std::size_t n = rng() % 64;
    for (std::size_t i = 0; i < n; ++i) s.push_back(alphabet[rng() % alphabet.size()]);
    EXPECT_NO_THROW({
      auto a = DecodeStrictDocument(s);
      auto b = ParseJson(s);
      (void)a;
      (void)b;
    }) << s;
  }
  // Several megabytes of garbage, of deep nesting and of unterminated strings.
  for (std::size_t i = 0; i < 4u << 20; ++i) big.push_back(alphabet[rng() % alphabet.size()]);
  // 131,072 opening brackets with no closing ones: the decoder must report the early end without
  // exhausting the stack.
  const std::string deepArrays(1u << 17, '[');
  std::string deepObjects;
  for (int i = 0; i < 50000; ++i) deepObjects += "{\"a\":";
  const std::string openString = "\"" + std::string(1u << 20, 'x');
  // Valid JSON nested 100,000 deep, so the decoder must accept depth as such and the resulting
  // value must also be destroyed without trouble.
  std::string balanced = std::string(100000, '[') + std::string(100000, ']');
  // The first value is complete and valid, so this reaches the handling of trailing text with
  // about four megabytes of junk.
  const std::string afterValue = "{\"a\": [1, 2]}\n" + big;
  // Pointers avoid copying the large strings and let the loop recognise balanced by its address.
  const std::string* inputs[] = {&big, &deepArrays, &deepObjects, &openString, &balanced, &afterValue};
  for (const std::string* s : inputs) {
    EXPECT_NO_THROW({
      auto a = DecodeStrictDocument(*s);
      auto b = ParseJson(*s);
      if (s == &balanced) {
        // The one input here that is expected to decode; the others must fail in both decoders.
        EXPECT_TRUE(a.has_value());
      } else {
        EXPECT_FALSE(a.has_value());
        EXPECT_FALSE(b.has_value());
      }
    });
  }
}

}  // namespace
}  // namespace lumetta::base
