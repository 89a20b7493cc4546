// A playlist entry's "data" feed.
#include <gtest/gtest.h>

#include "app/core/playlist_file.hpp"

namespace lumetta::app {
namespace {

// An explicit null is treated like a missing data block: the second entry is accepted and its feed
// stays unconfigured.
TEST(PlaylistDataTest, AnEntryNamesItsDataFlow) {
  auto got = decodePlaylistText(R"({"entries": [
      {"video": {"domain": "/dev/shm/a", "uuid": "v1"}, "data": {"domain": "/dev/shm/a", "uuid": "d1"}},
      {"video": {"domain": "/dev/shm/b", "uuid": "v2"}, "data": null}]})");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Entries[0].Data, (playback::PlaylistFeed{"/dev/shm/a", "d1"}));
  EXPECT_FALSE(got->Entries[1].Data.IsConfigured());
}

// A data feed needs both its domain and its UUID, and it does not count as the feed an entry must
// have, so an entry with nothing else is refused.
TEST(PlaylistDataTest, TableOfRefusedDataFeeds) {
  struct Case {
    const char* name;
    const char* text;
    // Left empty where only the refusal matters and the wording is not pinned.
    std::string want;
  };
  const std::vector<Case> cases = {
      {"data without a domain",
       R"({"entries": [{"video": {"domain": "/d", "uuid": "v"}, "data": {"uuid": "d1"}}]})",
       "validate playlist: playlist entry 0: data: feed domain is required when its UUID is configured"},
      {"data without a uuid",
       R"({"entries": [{"video": {"domain": "/d", "uuid": "v"}, "data": {"domain": "/d"}}]})",
       "validate playlist: playlist entry 0: data: playlist feed UUID is required when its domain is "
       "configured"},
      {"an unknown key in data",
       R"({"entries": [{"video": {"domain": "/d", "uuid": "v"}, "data": {"domain": "/d", "uuid": "d", "x": 1}}]})",
       ""},
      {"data alone is no entry", R"({"entries": [{"data": {"domain": "/d", "uuid": "d"}}]})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decodePlaylistText(c.text);
    // Checked for every row first, because reading the error is only valid once decoding has
    // failed.
    ASSERT_FALSE(got.has_value());
    if (!c.want.empty()) {
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
}

}  // namespace
}  // namespace lumetta::app
