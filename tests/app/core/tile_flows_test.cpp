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
    if (got) EXPECT_EQ(*got, (FeedConfig{c.video.Domain, *c.audio, true}));
  }
  // A flow that goes away takes its pairing with it.
  FlowListSnapshot gone = flows;
  gone.domains[0].flows.erase(gone.domains[0].flows.begin() + 1, gone.domains[0].flows.begin() + 3);
  EXPECT_FALSE(pairedAudio({"/dev/shm/a", "a1", true}, gone));
}

TEST(TileFlows, NamesFromTheTileTheListingOrTheUUID) {
  const FlowListSnapshot flows = listing();
  EXPECT_EQ(tileName({"/dev/shm/a", "a1", true}, "", flows), "Camera 1");
  EXPECT_EQ(tileName({"/dev/shm/a", "a1", true}, "Main", flows), "Main");
  EXPECT_EQ(tileName({"/dev/shm/a", "b1", true}, "", flows), "b1") << "listed without a label";
  EXPECT_EQ(tileName({"/dev/shm/a", "5fbec3b1-1b0f-417d-9059-8b94a47197ed", true}, "", flows), "5fbec3b1");
  EXPECT_EQ(tileName({"/dev/shm/a", "5fbec3b1-1b0f-417d-9059-8b94a47197ed", true}, "", {}), "5fbec3b1");
  EXPECT_EQ(tileName({"/dev/shm/a", "", false}, "", flows), "");
}

}  // namespace
}  // namespace lumetta::app
