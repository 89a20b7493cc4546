// Which data feed the playlist hands to the data worker as its entries change.
#include "app/playlist/playlist_data_feed.hpp"

#include <gtest/gtest.h>

namespace lumetta::app {
namespace {

playback::PlaylistSnapshot selected(std::uint64_t revision, playback::PlaylistFeed data) {
  playback::PlaylistSnapshot s;
  s.Revision = revision;
  s.Entry.Video = {"/dev/shm/a", "v"};
  s.Entry.Data = std::move(data);
  return s;
}

TEST(PlaylistDataFollowerTest, TableOfSelections) {
  struct Step {
    std::uint64_t revision;
    playback::PlaylistFeed data;
    std::optional<playback::FeedConfig> want;
  };
  const playback::PlaylistFeed d1{"/dev/shm/a", "d1"}, d2{"/dev/shm/b", "d2"};
  const std::vector<Step> steps = {
      {1, {}, std::nullopt},                                     // no data, none started: left alone
      {2, d1, playback::FeedConfig{"/dev/shm/a", "d1", true}},   // followed
      {2, d1, std::nullopt},                                     // timing updates change nothing
      {3, d2, playback::FeedConfig{"/dev/shm/b", "d2", true}},   // the next entry's
      {4, {}, playback::FeedConfig{"/dev/shm/b", "d2", false}},  // stopped: the entry has none
      {5, {}, std::nullopt},                                     // nothing left to stop
      {6, d1, playback::FeedConfig{"/dev/shm/a", "d1", true}},
  };
  PlaylistDataFollower f;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f.Next(selected(steps[i].revision, steps[i].data)), steps[i].want);
  }
}

}  // namespace
}  // namespace lumetta::app
