#include "app/overlay/heard_audio.hpp"

#include <gtest/gtest.h>

#include "overlay_harness.hpp"

namespace lumetta::app {
namespace {

using playback::FeedConfig;

mxl::FlowSummary flow(std::string id, std::string mediaType, std::string hint) {
  mxl::FlowSummary f;
  f.id = std::move(id);
  f.mediaType = std::move(mediaType);
  f.groupHints = {std::move(hint)};
  return f;
}

// Tile 1 (v1) and tile 2 (v2) have their own sound; tile 3 (v3) has none.
FlowListSnapshot listing() {
  FlowListSnapshot s;
  s.domains.push_back(
      DomainFlows{"/d",
                  "",
                  {flow("v1", "video/v210", "One:Video"), flow("a1", "audio/float32", "One:Audio"),
                   flow("v2", "video/v210", "Two:Video"), flow("a2", "audio/float32", "Two:Audio"),
                   flow("v3", "video/v210", "Three:Video")}});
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
      default:
        out.push_back("other " + std::to_string(int(c.Kind)));
    }
  }
  return out;
}

TEST(HeardAudio, TheHeardTilesSoundOnlyWhenItChanges) {
  struct Step {
    std::size_t tile;
    bool listed;  // the listing has arrived
    std::vector<std::string> sent;
  };
  struct Case {
    const char* name;
    bool sync;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"follows the choice, once per change",
       false,
       {{0, false, {}},
        {0, true, {"audio a1"}},
        {0, true, {}},
        {1, true, {"audio a2"}},
        {1, true, {}},
        {2, true, {"stop audio"}},
        {2, true, {}},
        {0, true, {"audio a1"}}}},
      {"a sound that goes away stops",
       false,
       {{1, true, {"audio a2"}}, {1, false, {"stop audio"}}, {1, false, {}}, {1, true, {"audio a2"}}}},
      {"with --sync only tile 1 and its sound are the group",
       true,
       {{0, true, {"audio a1"}},
        {1, true, {"unsync", "audio a2"}},
        {2, true, {"stop audio"}},
        {0, true, {"audio a1", "sync"}}}},
  };
  const FeedConfig videos[] = {{"/d", "v1", true}, {"/d", "v2", true}, {"/d", "v3", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeardAudioFollower follow(c.sync);
    testing::RecordingSender sender;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = c.steps[i];
      sender.sent.clear();
      follow.Follow(s.tile, videos[s.tile], s.listed ? listing() : FlowListSnapshot{}, sender);
      EXPECT_EQ(texts(sender.sent), s.sent);
    }
  }
}

}  // namespace
}  // namespace lumetta::app
