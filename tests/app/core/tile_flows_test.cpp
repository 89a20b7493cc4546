#include "app/core/tile_flows.hpp"

#include <gtest/gtest.h>

namespace lumetta::app {
namespace {

using playback::FeedConfig;

mxl::FlowSummary flow(std::string id, std::string mediaType, std::string label,
                      std::vector<std::string> hints) {
  mxl::FlowSummary f;
  f.id = std::move(id);
  f.mediaType = std::move(mediaType);
  f.label = std::move(label);
  f.groupHints = std::move(hints);
  return f;
}

// Two domains: cameras with their sound, a graphics flow without a group, and the same group
// name in another domain.
FlowListSnapshot listing() {
  FlowListSnapshot s;
  s.domains.push_back(DomainFlows{
      "/dev/shm/a",
      "",
      {flow("a1", "video/v210", "Camera 1", {"Cam 1:Video"}),
       flow("a2", "audio/float32", "Camera 1 sound", {"Cam 1:Audio"}),
       flow("a3", "audio/float32", "Camera 1 commentary", {"Cam 1:Audio 2"}),
       flow("b1", "video/v210", "", {"Cam 2:Video"}),
       flow("b9", "video/smpte291", "Camera 2 data", {"Cam 2:Data"}),
       flow("c1", "video/v210", "Graphics", {}), flow("d1", "video/v210", "Replay", {"Replay:Video"})}});
  s.domains.push_back(
      DomainFlows{"/dev/shm/b", "", {flow("e2", "audio/float32", "Replay sound", {"Replay:Audio"})}});
  return s;
}

TEST(TileFlows, TheAudioThatSharesTheVideosGroupInItsDomain) {
  const FlowListSnapshot flows = listing();
  struct Case {
    FeedConfig video;
    std::optional<std::string> audio;
  };
  const Case cases[] = {
      {{"/dev/shm/a", "a1", true}, "a2"},  // the first in listing order of two
      {{"/dev/shm/a", "A1", true}, "a2"},  // the id's case does not matter
      {{"/dev/shm/a", "b1", true}, {}},    // its group has data, no sound
      {{"/dev/shm/a", "c1", true}, {}},    // no group
      {{"/dev/shm/a", "d1", true}, {}},    // the group's sound is in another domain
      {{"/dev/shm/a", "zz", true}, {}},    // not listed (yet, or any more)
      {{"/dev/shm/c", "a1", true}, {}},    // a domain not listed
      {{"/dev/shm/a", "", false}, {}},     // no flow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.video.UUID + " in " + c.video.Domain);
    std::optional<FeedConfig> got = pairedAudio(c.video, flows);
    ASSERT_EQ(got.has_value(), c.audio.has_value());
    if (got) {
      EXPECT_EQ(*got, (FeedConfig{c.video.Domain, *c.audio, true}));
    }
  }
  // A flow that goes away takes its pairing with it.
  FlowListSnapshot gone = flows;
  gone.domains[0].flows.erase(gone.domains[0].flows.begin() + 1, gone.domains[0].flows.begin() + 3);
  EXPECT_FALSE(pairedAudio({"/dev/shm/a", "a1", true}, gone));
}

// Two test sources in one domain, each started with its own --label: each picture pairs its own
// sound, and the default-named source keeps its own group beside them.
TEST(TileFlows, SourcesWithTheirOwnLabelsPairTheirOwnSound) {
  FlowListSnapshot s;
  s.domains.push_back(
      DomainFlows{"/dev/shm/a",
                  "",
                  {flow("v1", "video/v210", "Camera 1", {"Camera 1:Video"}),
                   flow("v2", "video/v210", "Camera 2", {"Camera 2:Video"}),
                   flow("d2", "video/smpte291", "Camera 2", {"Camera 2:Ancillary Data"}),
                   flow("s2", "audio/float32", "Camera 2", {"Camera 2:Audio"}),
                   flow("s1", "audio/float32", "Camera 1", {"Camera 1:Audio"}),
                   flow("v0", "video/v210", "Lumetta Test Pattern", {"Lumetta Test Source:Video"}),
                   flow("s0", "audio/float32", "Lumetta Test Tone", {"Lumetta Test Source:Audio"})}});
  const std::pair<const char*, const char*> cases[] = {{"v1", "s1"}, {"v2", "s2"}, {"v0", "s0"}};
  for (const auto& [video, audio] : cases) {
    SCOPED_TRACE(video);
    EXPECT_EQ(pairedAudio({"/dev/shm/a", video, true}, s), (FeedConfig{"/dev/shm/a", audio, true}));
  }
}

// One group holding several sound flows (sources started with the same label, or a camera with
// programme and commentary): the first in listing order, the same answer at every listing.
TEST(TileFlows, AGroupWithSeveralSoundsPairsTheFirstListed) {
  FlowListSnapshot s;
  s.domains.push_back(DomainFlows{
      "/dev/shm/a",
      "",
      {flow("v1", "video/v210", "Cam", {"Cam:Video"}), flow("v2", "video/v210", "Cam", {"Cam:Video"}),
       flow("s1", "audio/float32", "Cam", {"Cam:Audio"}),
       flow("s2", "audio/float32", "Cam", {"Cam:Audio"})}});
  EXPECT_EQ(pairedAudio({"/dev/shm/a", "v1", true}, s), (FeedConfig{"/dev/shm/a", "s1", true}));
  EXPECT_EQ(pairedAudio({"/dev/shm/a", "v2", true}, s), (FeedConfig{"/dev/shm/a", "s1", true}))
      << "both pictures share the group, so both hear its first sound";
  s.domains[0].flows.erase(s.domains[0].flows.begin() + 2);
  EXPECT_EQ(pairedAudio({"/dev/shm/a", "v2", true}, s), (FeedConfig{"/dev/shm/a", "s2", true}))
      << "the first gone, the next takes its place";
}

// One camera's picture and sound, as listings may show them while its writers restart.
TEST(TileFlows, APairingOutlivesItsPictureButNotItsSound) {
  const FeedConfig cam{"/dev/shm/a", "v1", true};
  const AudioPairing kept{"Cam", {"/dev/shm/a", "s1", true}};
  auto domain = [](std::vector<mxl::FlowSummary> flows, std::string error = {}) {
    FlowListSnapshot s;
    s.domains.push_back(DomainFlows{"/dev/shm/a", std::move(error), std::move(flows)});
    return s;
  };
  const mxl::FlowSummary picture = flow("v1", "video/v210", "Cam", {"Cam:Video"});
  const mxl::FlowSummary sound = flow("s1", "audio/float32", "Cam", {"Cam:Audio"});
  struct Case {
    const char* name;
    FlowListSnapshot flows;
    std::optional<AudioPairing> last;
    std::optional<AudioPairing> want;
  };
  const Case cases[] = {
      {"listed: paired by its group", domain({picture, sound}), {}, kept},
      {"listed again: the same pairing", domain({picture, sound}), kept, kept},
      {"the picture unlisted, its sound still there: kept", domain({sound}), kept, kept},
      {"the picture unlisted and never paired", domain({sound}), {}, {}},
      {"the picture unlisted and its sound gone",
       domain({flow("x1", "video/v210", "X", {"X:Video"})}),
       kept,
       {}},
      {"the picture unlisted, its sound now in another group",
       domain({flow("s1", "audio/float32", "Cam", {"Other:Audio"})}),
       kept,
       {}},
      {"the picture unlisted, the sound's id now a picture",
       domain({flow("s1", "video/v210", "Cam", {"Cam:Video"})}),
       kept,
       {}},
      {"the domain's listing failed: nothing known, kept", domain({}, "list MXL domain: gone"), kept, kept},
      {"the domain not listed yet: kept", FlowListSnapshot{}, kept, kept},
      {"back in another group with its sound",
       domain({flow("v1", "video/v210", "Cam", {"Other:Video"}), sound,
               flow("s9", "audio/float32", "Other", {"Other:Audio"})}),
       kept, AudioPairing{"Other", {"/dev/shm/a", "s9", true}}},
      {"back in another group without sound",
       domain({flow("v1", "video/v210", "Cam", {"Other:Video"}), sound}),
       kept,
       {}},
      {"back without a group", domain({flow("v1", "video/v210", "Cam", {}), sound}), kept, {}},
      {"listed, its sound replaced in the group",
       domain({picture, flow("s2", "audio/float32", "Cam", {"Cam:Audio"})}), kept,
       AudioPairing{"Cam", {"/dev/shm/a", "s2", true}}},
      {"listed, its group without sound now", domain({picture}), kept, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(followAudioPairing(cam, c.flows, c.last), c.want);
  }
  EXPECT_EQ(followAudioPairing(FeedConfig{}, domain({sound}), kept), std::nullopt) << "a tile without a flow";
}

TEST(TileFlows, NamesFromTheTileTheListingOrTheUUID) {
  const FlowListSnapshot flows = listing();
  EXPECT_EQ(tileName({"/dev/shm/a", "a1", true}, "", flows), "Camera 1");
  EXPECT_EQ(tileName({"/dev/shm/a", "a1", true}, "Main", flows), "Main");
  EXPECT_EQ(tileName({"/dev/shm/a", "b1", true}, "", flows), "b1") << "listed without a label";
  EXPECT_EQ(tileName({"/dev/shm/a", "5fbec3b1-1b0f-417d-9059-8b94a47197ed", true}, "", flows), "5fbec3b1");
  EXPECT_EQ(tileName({"/dev/shm/a", "5fbec3b1-1b0f-417d-9059-8b94a47197ed", true}, "", {}), "5fbec3b1");
  EXPECT_EQ(tileName({"/dev/shm/a", "", false}, "", flows), "");
  // A flow no longer listed keeps the label it was last listed with; the listing's own wins.
  EXPECT_EQ(tileName({"/dev/shm/a", "gone-1", true}, "", flows, "Camera 9"), "Camera 9");
  EXPECT_EQ(tileName({"/dev/shm/a", "a1", true}, "", flows, "Camera 9"), "Camera 1");
  EXPECT_EQ(tileName({"/dev/shm/a", "a1", true}, "Main", flows, "Camera 9"), "Main");
  // One line whatever a definition or a playlist holds.
  EXPECT_EQ(tileName({"/dev/shm/a", "a1", true}, "Main\nwide\t2", flows), "Main?wide?2");
  FlowListSnapshot odd = flows;
  odd.domains[0].flows[5].label = "Cam\r3";  // c1's
  EXPECT_EQ(tileName({"/dev/shm/a", "c1", true}, "", odd), "Cam?3") << "a listed label";
  EXPECT_EQ(listedLabel({"/dev/shm/a", "a1", true}, flows), "Camera 1");
  EXPECT_EQ(listedLabel({"/dev/shm/a", "gone-1", true}, flows), "");
}

}  // namespace
}  // namespace lumetta::app
