/*
 * Feeds JSON text to decodeFlowDef and checks the decoded members or the exact error text. No flow
 * or domain is involved, so each case is just a string and its expected result. Together the tests
 * fix what is tolerated (unknown, missing and null members, names in other case, negative sizes)
 * and what is refused (wrong types, a top level that is not an object, malformed text).
 */
#include "source/flow_def.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumetta::source {
namespace {

// The text also carries members that are not checked below, such as tags and components, and these
// must not make decoding fail. The nested width and height must not be mistaken for the frame's
// size.
TEST(FlowDefTest, DecodesTheMembersItUses) {
  auto def = decodeFlowDef(R"({
    "id": "7d3c2a10-5b8e-4f61-9a2d-0c4e8b1f6a37",
    "label": "Monitor Test Pattern Video",
    "format": "urn:x-nmos:format:video",
    "media_type": "video/v210",
    "tags": { "urn:x-nmos:tag:grouphint/v1.0": ["Monitor Test Pattern 1:Video"] },
    "grain_rate": { "numerator": 30000, "denominator": 1001 },
    "frame_width": 1920,
    "frame_height": 1080,
    "colorspace": "BT709",
    "components": [ { "name": "Y", "width": 1920, "height": 1080, "bit_depth": 10 } ],
    "parents": []
  })");
  ASSERT_TRUE(def.has_value()) << def.error().Text();
  EXPECT_EQ(def->Label, "Monitor Test Pattern Video");
  EXPECT_EQ(def->FrameWidth, 1920);
  EXPECT_EQ(def->FrameHeight, 1080);
  EXPECT_EQ(def->MediaType, "video/v210");
  EXPECT_EQ(def->Colorspace, "BT709");
  // The rate stays a pair of integers. 30000/1001 is about 29.97 and has no exact decimal form.
  EXPECT_EQ(def->GrainRate.Numerator, 30000);
  EXPECT_EQ(def->GrainRate.Denominator, 1001);
}

// The rule holds inside the nested grain_rate object too, not just at the top level.
TEST(FlowDefTest, NamesMatchWithoutRegardToCase) {
  auto def = decodeFlowDef(R"({"LABEL": "x", "Frame_Width": 720, "FRAME_HEIGHT": 576,
                               "Grain_Rate": {"NUMERATOR": 25, "Denominator": 1}})");
  ASSERT_TRUE(def.has_value()) << def.error().Text();
  EXPECT_EQ(def->Label, "x");
  EXPECT_EQ(def->FrameWidth, 720);
  EXPECT_EQ(def->FrameHeight, 576);
  EXPECT_EQ(def->GrainRate.Numerator, 25);
  EXPECT_EQ(def->GrainRate.Denominator, 1);
}

TEST(FlowDefTest, MissingAndNullMembersKeepZeroValues) {
  // Even a document that is just null decodes, as if it were an empty object. Callers therefore
  // can't tell an absent member from one that is zero or empty.
  for (const char* text : {"{}", R"({"label": null, "frame_width": null, "grain_rate": null})", "null"}) {
    auto def = decodeFlowDef(text);
    ASSERT_TRUE(def.has_value()) << text << ": " << def.error().Text();
    EXPECT_EQ(def->Label, "") << text;
    EXPECT_EQ(def->FrameWidth, 0) << text;
    EXPECT_EQ(def->FrameHeight, 0) << text;
    EXPECT_EQ(def->GrainRate.Numerator, 0) << text;
  }
}

// Decoding keeps the sign and makes no range check, so code that needs positive sizes has to test
// for them after decoding.
TEST(FlowDefTest, NegativeDimensionsDecode) {
  auto def = decodeFlowDef(R"({"frame_width": -1, "frame_height": -1080})");
  ASSERT_TRUE(def.has_value()) << def.error().Text();
  EXPECT_EQ(def->FrameWidth, -1);
  EXPECT_EQ(def->FrameHeight, -1080);
}

TEST(FlowDefTest, WrongTypesFail) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Each message names the JSON kind found, the member and the type wanted. A nested failure names
  // just the inner member, "numerator", without grain_rate. 1e30 is a whole number but far beyond
  // the 64-bit limit of about 9.22e18, so it fails like the fraction 1080.5.
  const std::vector<Case> cases = {
      {R"({"frame_width": "1920"})",
       R"(json: cannot unmarshal string into field "frame_width" of type integer)"},
      {R"({"frame_height": 1080.5})",
       R"(json: cannot unmarshal number into field "frame_height" of type integer)"},
      {R"({"frame_width": 1e30})",
       R"(json: cannot unmarshal number into field "frame_width" of type integer)"},
      {R"({"label": 7})", R"(json: cannot unmarshal number into field "label" of type string)"},
      {R"({"media_type": ["video/v210"]})",
       R"(json: cannot unmarshal array into field "media_type" of type string)"},
      {R"({"colorspace": true})", R"(json: cannot unmarshal bool into field "colorspace" of type string)"},
      {R"({"grain_rate": "25/1"})",
       R"(json: cannot unmarshal string into field "grain_rate" of type object)"},
      {R"({"grain_rate": {"numerator": "25"}})",
       R"(json: cannot unmarshal string into field "numerator" of type integer)"},
      {R"({"grain_rate": {"denominator": 1.5}})",
       R"(json: cannot unmarshal number into field "denominator" of type integer)"},
  };
  for (const auto& c : cases) {
    auto def = decodeFlowDef(c.text);
    ASSERT_FALSE(def.has_value()) << c.text;
    // The whole text is compared, so rewording a message in the decoder means changing this table
    // too.
    EXPECT_EQ(def.error().Text(), c.want) << c.text;
  }
}

TEST(FlowDefTest, NotAnObjectFails) {
  struct Case {
    std::string text;
    std::string want;  // empty: any parser message
  };
  // Valid JSON of the wrong kind gets a fixed message. Malformed text gets whatever the parser
  // says, so there the test only asks for some text. The last row shows that anything after the
  // first complete object is refused.
  const std::vector<Case> cases = {
      {"[]", "json: cannot unmarshal array into flow definition"},
      {R"([{"frame_width": 1920}])", "json: cannot unmarshal array into flow definition"},
      {"42", "json: cannot unmarshal number into flow definition"},
      {R"("text")", "json: cannot unmarshal string into flow definition"},
      {"", ""},
      {"not json", ""},
      {R"({"frame_width": 1920)", ""},
      {R"({"frame_width": 1920} {})", ""},
  };
  for (const auto& c : cases) {
    auto def = decodeFlowDef(c.text);
    ASSERT_FALSE(def.has_value()) << c.text;
    EXPECT_FALSE(def.error().Text().empty()) << c.text;
    if (!c.want.empty()) {
      EXPECT_EQ(def.error().Text(), c.want) << c.text;
    }
  }
}

}  // namespace
}  // namespace lumetta::source
