// The show-video rule: which feed the plan plays, and when the staged frame may be drawn.
#include "app/loop/show_video.hpp"

#include <gtest/gtest.h>

namespace lumetta::app {
namespace {

using playback::FeedConfig;
using playback::SessionSnapshot;

// Fills the independent feeds and the synchronized pair separately, so a case can make them
// disagree and show which of them the topology selects.
SessionSnapshot snapshot(playback::SessionTopology topology, FeedConfig video, FeedConfig audio,
                         playback::SyncPairConfig sync = {}) {
  SessionSnapshot s;
  s.Plan.Topology = topology;
  s.Plan.Video = video;
  s.Plan.Audio = audio;
  s.Plan.Sync = sync;
  s.Generation = 1;
  return s;
}

// Idle names no feed even if one is filled in. Independent playback takes the plan's own video
// feed when it is active, whatever the audio does. Synchronized playback looks only at the pair,
// and a stopped audio half takes the video away as well.
TEST(PlannedVideoFeed, FollowsThePlansTopology) {
  const FeedConfig v{"/d", "v", true};
  const FeedConfig vStopped{"/d", "v", false};
  const FeedConfig a{"/d", "a", true};
  const FeedConfig aStopped{"/d", "a", false};
  struct Case {
    const char* name;
    std::optional<SessionSnapshot> session;
    std::optional<FeedConfig> want;
  };
  const Case cases[] = {
      {"no snapshot", std::nullopt, std::nullopt},
      {"idle", snapshot(playback::TopologyIdle, vStopped, aStopped), std::nullopt},
      {"independent, video active", snapshot(playback::TopologyIndependent, v, aStopped), v},
      {"independent, video stopped", snapshot(playback::TopologyIndependent, vStopped, a), std::nullopt},
      {"synchronized, both active", snapshot(playback::TopologySynchronized, vStopped, aStopped, {v, a}), v},
      {"synchronized, audio stopped",
       snapshot(playback::TopologySynchronized, vStopped, aStopped, {v, aStopped}), std::nullopt},
      {"synchronized ignores the plan's own video feed",
       snapshot(playback::TopologySynchronized, FeedConfig{"/x", "x", true}, aStopped, {v, a}), v},
  };
  for (const Case& c : cases) EXPECT_EQ(plannedVideoFeed(c.session), c.want) << c.name;
}

// Update takes the source of a newly staged frame, if there is one, and the feed the plan names
// now. The plan can hide the picture at once, but only an arriving frame can show it, so a picture
// left from before a stop does not reappear on resume.
TEST(ShowVideoState, HiddenUntilAPlannedFrameArrivesAndAtOnceWhenThePlanDropsIt) {
  const FeedConfig v{"/d", "v", true};
  const FeedConfig w{"/d", "w", true};
  ShowVideoState s;
  s.Update(std::nullopt, v);
  EXPECT_FALSE(s.show) << "nothing arrived yet: the placeholder stays hidden";
  // The active flag differs on purpose: it plays no part in the match.
  s.Update(FeedConfig{"/d", "v", false}, v);
  EXPECT_TRUE(s.show) << "the frame's source matches by domain and UUID";
  s.Update(std::nullopt, v);
  EXPECT_TRUE(s.show) << "no new frame, still the planned feed";
  s.Update(std::nullopt, std::nullopt);
  EXPECT_FALSE(s.show) << "the plan stopped naming the feed: hidden without a new frame";
  s.Update(std::nullopt, v);
  EXPECT_FALSE(s.show) << "shown again only when a frame of the planned feed arrives";
  s.Update(v, v);
  EXPECT_TRUE(s.show);
  s.Update(std::nullopt, w);
  EXPECT_FALSE(s.show) << "the plan moved to another flow";
  s.Update(v, w);
  EXPECT_FALSE(s.show) << "a late frame of the old flow is not shown";
  // The source is recorded even for a frame that is not shown, so lastSource tells what is staged
  // and not what is visible.
  EXPECT_EQ(s.lastSource, v);
  s.Update(w, w);
  EXPECT_TRUE(s.show);
}

}  // namespace
}  // namespace lumetta::app
