// A playlist entry's grid: "tiles" instead of "video", each with its domain, UUID and label.
#include <gtest/gtest.h>

#include "app/core/playlist_file.hpp"

namespace lumetta::app {
namespace {

using playback::FeedConfig;

// The first tile lands in Video and only the rest in Tiles, while TileLabels covers the first one
// too. Three tiles therefore give one Video, two Tiles and three labels: label 0 belongs to Video,
// and label i from 1 on belongs to Tiles[i - 1].
TEST(PlaylistTiles, AnEntrysTilesBecomeTheSessionsGridWithTheirLabels) {
  auto p = decodePlaylistText(R"({"entries": [{"name": "studio", "audio": {"domain": "/a", "uuid": "s1"},
      "tiles": [{"domain": "/a", "uuid": "c1", "label": "Camera 1"}, {"domain": "/b", "uuid": "c2"},
                {"domain": "/a", "uuid": "c3", "label": "Replay"}]}]})");
  ASSERT_TRUE(p) << p.error().Text();
  const playback::PlaylistEntry& e = p->Entries.at(0);
  ASSERT_EQ(e.Tiles.size(), 3u);
  EXPECT_EQ(e.Tiles[1].Feed, (playback::PlaylistFeed{"/b", "c2"}));
  const playback::SessionConfig s =
      e.SessionConfig(playback::RetryPolicy{0, std::chrono::seconds(1), std::chrono::seconds(2)});
  EXPECT_EQ(s.Video, (FeedConfig{"/a", "c1", true}));
  EXPECT_EQ(s.Tiles, (std::vector<FeedConfig>{{"/b", "c2", true}, {"/a", "c3", true}}));
  // A tile without a label holds its place with an empty string. Leaving it out would move
  // "Replay" from the third tile to the second.
  EXPECT_EQ(s.TileLabels, (std::vector<std::string>{"Camera 1", "", "Replay"}));
  EXPECT_EQ(s.Audio, (FeedConfig{"/a", "s1", true}));
}

TEST(PlaylistTiles, JunkAndContradictionsAreRefusedWithWhereAndWhy) {
  // One tile over the limit of 16. The UUIDs run from t0 to t16, all different, so the duplicate
  // rule cannot be what refuses the list.
  const std::string tooMany = [] {
    std::string t;
    for (int i = 0; i < 17; ++i)
      t += std::string(i ? "," : "") + R"({"domain": "/a", "uuid": "t)" + std::to_string(i) + "\"}";
    return R"({"entries": [{"tiles": [)" + t + "]}]}";
  }();
  // The expected texts count in two ways: "tiles[1]" is a zero-based position in the JSON, while
  // "tile 2" in the duplicate message is the one-based second tile.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"entries": [{"video": {"domain": "/a", "uuid": "v"}, "tiles": [{"domain": "/a", "uuid": "c1"}]}]})",
       "validate playlist: playlist entry 0: playlist entry gives both video and tiles"},
      {R"({"entries": [{"tiles": [{"domain": "/a", "uuid": "c1"}, {"domain": "/a"}]}]})",
       "validate playlist: playlist entry 0: tiles[1]: playlist feed UUID is required when its domain is "
       "configured"},
      {R"({"entries": [{"tiles": [{"uuid": "c1"}]}]})",
       "validate playlist: playlist entry 0: tiles[0]: feed domain is required when its UUID is configured"},
      {R"({"entries": [{"tiles": [{"domain": "/a", "uuid": "c1"}, {"domain": "/a", "uuid": "c1"}]}]})",
       "validate playlist: playlist entry 0: tile 2: the same flow as another tile"},
      {tooMany, "validate playlist: playlist entry 0: at most 16 video tiles"},
      {R"({"entries": [{"tiles": {"domain": "/a"}}]})", "entries[0].tiles"},
      {R"({"entries": [{"tiles": [{"domain": "/a", "uuid": "c1", "colour": "red"}]}]})", "colour"},
      {R"({"entries": [{"tiles": [{"domain": "/a", "uuid": 7}]}]})", "entries[0].tiles[0].uuid"},
      {R"({"entries": [{"tiles": []}]})", "playlist entry must contain at least one feed"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto p = decodePlaylistText(text);
    ASSERT_FALSE(p);
    // A search, not a comparison, because some rows give just the JSON path or the offending key
    // out of a longer message.
    EXPECT_NE(p.error().Text().find(want), std::string::npos) << p.error().Text();
  }
}

}  // namespace
}  // namespace lumetta::app
