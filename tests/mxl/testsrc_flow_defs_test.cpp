// The labels and group hints of the test source's flow definitions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "flow_defs.hpp"

namespace lumetta::testsrc {
namespace {

// Each flow of the test source has these two names; the cases below state the expected pair and
// namedIn reads the actual one.
struct Named {
  std::string label;
  std::string groupHint;
};

// Parses the definition and takes the first entry of the group hint tag. The json at() calls throw
// when a key is missing, so a definition without a label or hint fails the test instead of
// comparing as empty.
Named namedIn(const std::string& def) {
  const auto j = nlohmann::json::parse(def);
  return {j.at("label").get<std::string>(),
          j.at("tags").at("urn:x-nmos:tag:grouphint/v1.0").at(0).get<std::string>()};
}

TEST(TestSourceFlowDefsTest, LabelsAndGroupHintsFollowTheLabelOption) {
  struct Case {
    std::string option;
    Named video, audio, data;
  };
  // Without a label the flows get three different labels but share one group; with one, all three
  // carry the same label, and only the role after the colon tells them apart.
  const Case cases[] = {
      {"",
       {"Lumetta Test Pattern", "Lumetta Test Source:Video"},
       {"Lumetta Test Tone", "Lumetta Test Source:Audio"},
       {"Lumetta Test Data", "Lumetta Test Source:Ancillary Data"}},
      {"Camera 1",
       {"Camera 1", "Camera 1:Video"},
       {"Camera 1", "Camera 1:Audio"},
       {"Camera 1", "Camera 1:Ancillary Data"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("--label \"" + c.option + "\"");
    const FlowNames names = NamesFor(c.option);
    const Named video = namedIn(VideoFlowDef("v", 640, 360, 25, 1, names));
    const Named audio = namedIn(AudioFlowDef("a", 2, 48000, names));
    const Named data = namedIn(DataFlowDef("d", 25, 1, names));
    EXPECT_EQ(video.label, c.video.label);
    EXPECT_EQ(video.groupHint, c.video.groupHint);
    EXPECT_EQ(audio.label, c.audio.label);
    EXPECT_EQ(audio.groupHint, c.audio.groupHint);
    EXPECT_EQ(data.label, c.data.label);
    EXPECT_EQ(data.groupHint, c.data.groupHint);
  }
}

TEST(TestSourceFlowDefsTest, ALabelIsWrittenAsJsonText) {
  const Named video = namedIn(VideoFlowDef("v", 640, 360, 25, 1, NamesFor("Studio \"B\" \\ wide")));
  EXPECT_EQ(video.label, "Studio \"B\" \\ wide");
  EXPECT_EQ(video.groupHint, "Studio \"B\" \\ wide:Video");
}

}  // namespace
}  // namespace lumetta::testsrc
