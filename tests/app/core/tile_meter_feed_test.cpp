/*
 * Checks which audio flow a tile's level meter should be fed from as flow listings change.
 * AudioPairings follows successive listings and remembers which sound goes with each tile's
 * picture, by their shared group. nextTileMeterFeed then compares that pairing with the feed the
 * meter was last told, and answers with a new feed or with nothing when no change is needed.
 */
#include "app/core/tile_meter_feed.hpp"

#include <gtest/gtest.h>

namespace lumetta::app {
namespace {

using playback::FeedConfig;

mxl::FlowSummary flow(std::string id, std::string mediaType, std::vector<std::string> hints) {
  mxl::FlowSummary f;
  f.id = std::move(id);
  f.mediaType = std::move(mediaType);
  f.groupHints = std::move(hints);
  return f;
}

// Wraps the flows in a single domain, whose path must equal the one in kCam for the tile's flow to
// be found.
FlowListSnapshot listing(std::vector<mxl::FlowSummary> flows) {
  FlowListSnapshot s;
  s.domains.push_back(DomainFlows{"/dev/shm/a", "", std::move(flows)});
  return s;
}

const FeedConfig kCam{"/dev/shm/a", "v1", true};

TEST(TileMeterFeed, FollowsTheGroupsAudioAsFlowsComeAndGo) {
  const FlowListSnapshot withSound =
      listing({flow("v1", "video/v210", {"Cam:Video"}), flow("s1", "audio/float32", {"Cam:Audio"})});
  const FlowListSnapshot newSound =
      listing({flow("v1", "video/v210", {"Cam:Video"}), flow("s2", "audio/float32", {"Cam:Audio"})});
  const FlowListSnapshot noSound = listing({flow("v1", "video/v210", {"Cam:Video"})});
  const FlowListSnapshot otherGroup =
      listing({flow("v1", "video/v210", {"Cam:Video"}), flow("s1", "audio/float32", {"Other:Audio"})});
  const FlowListSnapshot soundOnly = listing({flow("s1", "audio/float32", {"Cam:Audio"})});
  const FlowListSnapshot empty = listing({});
  // Differs from the empty listing only by its error: an empty listing stops the meter, a failed
  // one leaves it running.
  FlowListSnapshot failed = listing({});
  failed.domains[0].error = "list MXL domain /dev/shm/a: No such file or directory";
  // The old sound s1 is still listed under Cam, so expecting s9 proves that the picture's new
  // group replaces the remembered pairing.
  const FlowListSnapshot regrouped =
      listing({flow("v1", "video/v210", {"Two:Video"}), flow("s1", "audio/float32", {"Cam:Audio"}),
               flow("s9", "audio/float32", {"Two:Audio"})});
  const FeedConfig s1{"/dev/shm/a", "s1", true};
  // Stopping keeps the domain and flow id and clears just the active flag.
  const FeedConfig s1Stopped{"/dev/shm/a", "s1", false};
  const FeedConfig s2{"/dev/shm/a", "s2", true};
  const FeedConfig s9{"/dev/shm/a", "s9", true};
  const FeedConfig stoppedCam{"/dev/shm/a", "v1", false};
  struct Case {
    const char* name;
    // The feed the meter was last given; a default one means it was never given any.
    FeedConfig told;
    FeedConfig tile;
    std::vector<const FlowListSnapshot*> before;  // the listings the pairings followed before, in order
    const FlowListSnapshot* flows;
    // Without a value, nothing is to be sent: a meter already on s1, or already stopped, is not
    // told again.
    std::optional<FeedConfig> next;
  };
  const Case cases[] = {
      {"the group gains its sound", {}, kCam, {}, &withSound, s1},
      {"already metered", s1, kCam, {&withSound}, &withSound, std::nullopt},
      {"the sound flow is replaced", s1, kCam, {&withSound}, &newSound, s2},
      {"the group loses its sound", s1, kCam, {&withSound}, &noSound, s1Stopped},
      {"still without sound", s1Stopped, kCam, {&noSound}, &noSound, std::nullopt},
      {"never had sound", {}, kCam, {}, &noSound, std::nullopt},
      {"the sound is in another group", s1, kCam, {&withSound}, &otherGroup, s1Stopped},
      {"the tile is stopped", s1, stoppedCam, {&withSound}, &withSound, s1Stopped},
      {"the tile has no flow", s1, FeedConfig{}, {&withSound}, &withSound, s1Stopped},
      {"the picture restarts: the bars stay", s1, kCam, {&withSound}, &soundOnly, std::nullopt},
      {"the picture and its sound both gone", s1, kCam, {&withSound}, &empty, s1Stopped},
      {"the listing failed: the bars stay", s1, kCam, {&withSound}, &failed, std::nullopt},
      {"the picture back in another group", s1, kCam, {&withSound, &soundOnly}, &regrouped, s9},
      {"first seen while the picture is unlisted", {}, kCam, {}, &soundOnly, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each case, because its memory of earlier listings decides the result: with
    // soundOnly, a tile paired before keeps its bars, while one never paired gets no feed.
    AudioPairings pairings;
    const FeedConfig tiles[] = {c.tile};
    for (const FlowListSnapshot* seen : c.before) pairings.Follow(tiles, *seen);
    pairings.Follow(tiles, *c.flows);
    EXPECT_EQ(nextTileMeterFeed(c.told, c.tile, pairings), c.next);
  }
}

}  // namespace
}  // namespace lumetta::app
