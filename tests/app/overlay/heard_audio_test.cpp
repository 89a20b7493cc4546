/*
 * Checks which audio commands are sent as the user moves between tiles and as flows come and go.
 * Each step makes a flow listing, lets AudioPairings match pictures to sounds from it, and then
 * lets HeardAudioFollower send commands for the chosen tile to a recording sender, whose contents
 * are compared as short texts. The pairings have to be updated before the follower reads them.
 * Both objects live through all steps of a case, because what they remember from earlier steps
 * decides whether a command is due.
 */
#include "app/overlay/heard_audio.hpp"

#include <gtest/gtest.h>

#include "overlay_harness.hpp"

namespace lumetta::app {
namespace {

using playback::FeedConfig;

// The part of the hint before the colon is the group that ties a sound to a picture: "One:Audio"
// belongs to "One:Video". Fields that do not matter for pairing stay at their defaults.
mxl::FlowSummary flow(std::string id, std::string mediaType, std::string hint) {
  mxl::FlowSummary f;
  f.id = std::move(id);
  f.mediaType = std::move(mediaType);
  f.groupHints = {std::move(hint)};
  return f;
}

// What the listing shows in a step: nothing yet, every flow, a flow missing while its writer
// re-creates it, tile 2's picture back in tile 1's group, or a listing that failed.
enum class Listed { None, All, NoV2, NoA2, V2InOne, Failed };

// Tile 1 (v1) and tile 2 (v2) have their own sound; tile 3 (v3) has none.
FlowListSnapshot listing(Listed what) {
  FlowListSnapshot s;
  if (what == Listed::None) return s;
  // A failed listing has an error and no flows. It must not be taken for a domain whose flows are
  // gone: with NoA2 the sound stops, with Failed it goes on.
  if (what == Listed::Failed) {
    s.domains.push_back(DomainFlows{"/d", "list MXL domain /d: Too many open files", {}});
    return s;
  }
  DomainFlows d{"/d",
                "",
                {flow("v1", "video/v210", "One:Video"), flow("a1", "audio/float32", "One:Audio"),
                 flow("v2", "video/v210", what == Listed::V2InOne ? "One:Video" : "Two:Video"),
                 flow("a2", "audio/float32", "Two:Audio"), flow("v3", "video/v210", "Three:Video")}};
  // Removes at most one flow, so the other tiles' pairs stay whole while v2 or a2 is away.
  std::erase_if(d.flows, [&](const mxl::FlowSummary& f) {
    return (what == Listed::NoV2 && f.id == "v2") || (what == Listed::NoA2 && f.id == "a2");
  });
  s.domains.push_back(std::move(d));
  return s;
}

// "audio a1", "stop audio", "sync", "unsync" per command sent.
std::vector<std::string> texts(const std::vector<playback::SessionCommand>& sent) {
  std::vector<std::string> out;
  for (const auto& c : sent) {
    switch (c.Kind) {
      case playback::SessionCommandSetAudio:
        out.push_back("audio " + c.Config.UUID);
        break;
      case playback::SessionCommandStopAudio:
        out.emplace_back("stop audio");
        break;
      case playback::SessionCommandSync:
        out.emplace_back("sync");
        break;
      case playback::SessionCommandUnsync:
        out.emplace_back("unsync");
        break;
      // An unexpected command still leaves an entry, so it fails the comparison instead of going
      // unnoticed.
      default:
        out.push_back("other " + std::to_string(int(c.Kind)));
    }
  }
  return out;
}

TEST(HeardAudio, TheHeardTilesSoundOnlyWhenItChanges) {
  using enum Listed;
  struct Step {
    std::size_t tile;
    Listed listed;
    // The commands of this step alone, in order. An empty list demands silence, which is how
    // repeated steps show that nothing is sent twice.
    std::vector<std::string> sent;
  };
  struct Case {
    const char* name;
    bool sync;
    std::vector<Step> steps;
  };
  // The sync case traced: tile 0 starts in the group, so only its sound is sent. Tile 1 leaves the
  // group before its sound is set. Tile 2 is already outside and only stops the sound. Back on
  // tile 0 the sound comes first and sync last, so that a1 is what joins.
  const Case cases[] = {
      {"follows the choice, once per change",
       false,
       {{0, None, {}},
        {0, All, {"audio a1"}},
        {0, All, {}},
        {1, All, {"audio a2"}},
        {1, All, {}},
        {2, All, {"stop audio"}},
        {2, All, {}},
        {0, All, {"audio a1"}}}},
      {"a picture that restarts keeps its sound",
       false,
       {{1, All, {"audio a2"}}, {1, NoV2, {}}, {1, All, {}}}},
      {"the sound stops when its audio flow goes",
       false,
       {{1, All, {"audio a2"}}, {1, NoA2, {"stop audio"}}, {1, NoA2, {}}, {1, All, {"audio a2"}}}},
      {"a failed listing keeps the sound", false, {{1, All, {"audio a2"}}, {1, Failed, {}}, {1, All, {}}}},
      {"chosen again while its picture restarts",
       false,
       {{1, All, {"audio a2"}}, {2, NoV2, {"stop audio"}}, {1, NoV2, {"audio a2"}}}},
      {"a picture back in another group follows it",
       false,
       {{1, All, {"audio a2"}}, {1, NoV2, {}}, {1, V2InOne, {"audio a1"}}}},
      {"with --sync only tile 1 and its sound are the group",
       true,
       {{0, All, {"audio a1"}},
        {1, All, {"unsync", "audio a2"}},
        {2, All, {"stop audio"}},
        {0, All, {"audio a1", "sync"}}}},
  };
  const std::vector<FeedConfig> videos = {{"/d", "v1", true}, {"/d", "v2", true}, {"/d", "v3", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeardAudioFollower follow(c.sync);
    AudioPairings pairings;
    testing::RecordingSender sender;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = c.steps[i];
      // The sender is shared by the steps of a case, so the commands of the step before are
      // dropped first.
      sender.sent.clear();
      pairings.Follow(videos, listing(s.listed));
      follow.Follow(s.tile, videos[s.tile], pairings, sender);
      EXPECT_EQ(texts(sender.sent), s.sent);
    }
  }
}

// A session set with the heard tile's sound already in it (a playlist entry, Apply) is not sent it
// again, not even to undo the user's Stop; one with another sound, or none, is told the heard tile's.
TEST(HeardAudio, ANewSessionThatAlreadyPlaysTheHeardTilesSoundIsNotSentItAgain) {
  struct Case {
    const char* name;
    // What the session holds at the start. The last field false means stopped by the user: the
    // sound is still the right one, so nothing is sent.
    FeedConfig playing;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"already playing", {"/d", "a2", true}, {}},
      {"stopped by the user", {"/d", "a2", false}, {}},
      {"another sound", {"/d", "a1", true}, {"audio a2"}},
      {"no sound", {}, {"audio a2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<FeedConfig> videos = {{"/d", "v1", true}, {"/d", "v2", true}, {"/d", "v3", true}};
    AudioPairings pairings;
    pairings.Follow(videos, listing(Listed::All));
    // The second argument tells the follower which sound is already set. An empty config counts as
    // none, and the heard tile's sound is then sent.
    HeardAudioFollower follow(false, c.playing);
    testing::RecordingSender sender;
    follow.Follow(1, videos[1], pairings, sender);
    EXPECT_EQ(texts(sender.sent), c.sent);
    sender.sent.clear();
    // Tile 3 has no sound. The stop is expected in every case, even after the user's own Stop, so
    // the starting value suppresses only a repeat of the same sound.
    follow.Follow(2, videos[2], pairings, sender);
    EXPECT_EQ(texts(sender.sent), std::vector<std::string>{"stop audio"}) << "then follows as before";
  }
}

}  // namespace
}  // namespace lumetta::app
