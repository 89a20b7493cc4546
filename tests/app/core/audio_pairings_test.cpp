/*
 * Replays sequences of grid states against AudioPairings and checks which sound v1 and v2 have
 * after each one. Every step hands the tiles and a flow listing to Follow and then asks Audio. The
 * listing puts v1 with s1 in group One and v2 with s2 in group Two, and the expected sounds follow
 * those groups. Results depend on earlier steps, because a pairing has to outlive a listing that
 * lacks its picture.
 */
#include "app/core/audio_pairings.hpp"

#include <gtest/gtest.h>

namespace lumetta::app {
namespace {

using playback::FeedConfig;

// Two cameras with their sound; v1 may be unlisted, as while its writer re-creates it.
FlowListSnapshot listing(bool v1Listed) {
  FlowListSnapshot s;
  DomainFlows d{"/d", "", {}};
  d.flows.push_back({.id = "s1", .mediaType = "audio/float32", .groupHints = {"One:Audio"}});
  d.flows.push_back({.id = "s2", .mediaType = "audio/float32", .groupHints = {"Two:Audio"}});
  if (v1Listed) d.flows.push_back({.id = "v1", .mediaType = "video/v210", .groupHints = {"One:Video"}});
  d.flows.push_back({.id = "v2", .mediaType = "video/v210", .groupHints = {"Two:Video"}});
  s.domains.push_back(std::move(d));
  return s;
}

const FeedConfig v1{"/d", "v1", true};
const FeedConfig v2{"/d", "v2", true};
// Absent from both listings, so a tile showing it never gains a sound.
const FeedConfig v3{"/d", "v3", true};
const FeedConfig s1{"/d", "s1", true};
const FeedConfig s2{"/d", "s2", true};

TEST(AudioPairings, KeptForTheTileThatShowsThePictureWhileItRestarts) {
  // An empty audio means the picture has no sound after this step.
  struct Step {
    std::vector<FeedConfig> tiles;
    bool v1Listed;
    std::optional<FeedConfig> v1Audio;
    std::optional<FeedConfig> v2Audio;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"each tile its own sound, kept while its picture restarts",
       {{{v1, v2}, true, s1, s2}, {{v1, v2}, false, s1, s2}, {{v1, v2}, true, s1, s2}}},
      {"a tile moved in the grid keeps its own", {{{v1, v2}, true, s1, s2}, {{v2, v1}, false, s1, s2}}},
      {"a removed tile's pairing goes with it",
       {{{v1, v2}, true, s1, s2},
        {{v2}, false, {}, s2},
        {{v2, v1}, false, {}, s2},
        {{v2, v1}, true, s1, s2}}},
      {"a tile given another flow does not carry the old pairing",
       {{{v1, v2}, true, s1, s2}, {{v3, v2}, false, {}, s2}, {{v1, v2}, false, {}, s2}}},
      {"a picture first seen while unlisted has no sound until listed",
       {{{v1, v2}, false, {}, s2}, {{v1, v2}, true, s1, s2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One object lives through all steps of a case, as its memory is what is tested, and a new one
    // starts each case.
    AudioPairings pairings;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = c.steps[i];
      pairings.Follow(s.tiles, listing(s.v1Listed));
      EXPECT_EQ(pairings.Audio(v1), s.v1Audio);
      EXPECT_EQ(pairings.Audio(v2), s.v2Audio);
    }
  }
}

}  // namespace
}  // namespace lumetta::app
