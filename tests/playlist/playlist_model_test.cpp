/*
 * Validation of feeds, entries and whole playlists is checked here, along with the conversion of
 * an entry to a session config and the text of failure policies. The tables compare exact error
 * messages, and several inputs break more than one rule at once, so they pin down the order of the
 * checks as well as the wording. Nested errors gain a prefix at each level, from the feed's role
 * to the entry's position.
 */
#include "playback/playlist_model.hpp"

#include <chrono>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace lumetta::playback {
namespace {

using namespace std::chrono_literals;

const PlaylistFeed kVideo{"/dev/shm/mxl", "v-uuid"};
const PlaylistFeed kAudio{"/dev/shm/mxl", "a-uuid"};

// Turns success into an empty string, so a table can state "no error" and an expected message in
// the same column.
std::string text(const base::Error& err) {
  return err ? err.Text() : "";
}

TEST(PlaylistFeed, Validate) {
  // A feed with neither domain nor UUID is valid and simply means that there is none; only half a
  // feed is an error.
  EXPECT_EQ(text(PlaylistFeed{}.Validate()), "");
  EXPECT_EQ(text(kVideo.Validate()), "");
  EXPECT_TRUE(base::Is(PlaylistFeed{"", "u"}.Validate(), ErrFeedDomainRequired));
  EXPECT_EQ(text(PlaylistFeed{"", "u"}.Validate()), "feed domain is required when its UUID is configured");
  EXPECT_EQ(text(PlaylistFeed{"/d", ""}.Validate()),
            "playlist feed UUID is required when its domain is configured");
  // The UUID alone decides whether a feed is configured, even when Validate rejects the feed for
  // its missing domain. The extra parentheses keep the macro from splitting the braces at their
  // comma.
  EXPECT_FALSE((PlaylistFeed{"/d", ""}.IsConfigured()));
  EXPECT_TRUE((PlaylistFeed{"", "u"}.IsConfigured()));
}

TEST(PlaylistEntry, ValidateInOrder) {
  struct Case {
    const char* name;
    PlaylistEntry entry;
    std::string want;
  };
  // Expected order: video feed, audio feed, at least one feed, both feeds for sync, then duration.
  // An entry with only audio, sync and -5s therefore reports the sync rule, not the duration. Zero
  // is a valid duration, while -1ns is already negative.
  const Case cases[] = {
      {"video only", {"", kVideo, {}, false, 0s}, ""},
      {"audio only", {"", {}, kAudio, false, 0s}, ""},
      {"both synced with duration", {"x", kVideo, kAudio, true, 90s}, ""},
      {"video domain alone",
       {"", {"/d", ""}, kAudio, false, 0s},
       "video: playlist feed UUID is required when its domain is configured"},
      {"audio uuid alone",
       {"", kVideo, {"", "a"}, false, 0s},
       "audio: feed domain is required when its UUID is configured"},
      // The video error is reported before the audio one and before the later rules.
      {"both feeds bad",
       {"", {"/d", ""}, {"", "a"}, true, -1s},
       "video: playlist feed UUID is required when its domain is configured"},
      {"no feed", {"n", {}, {}, false, 0s}, "playlist entry must contain at least one feed"},
      {"no feed, sync and negative",
       {"n", {}, {}, true, -1s},
       "playlist entry must contain at least one feed"},
      {"sync without audio",
       {"", kVideo, {}, true, 0s},
       "synchronized playlist entry requires both video and audio feeds"},
      {"sync without video, negative",
       {"", {}, kAudio, true, -5s},
       "synchronized playlist entry requires both video and audio feeds"},
      {"negative duration", {"", kVideo, {}, false, -1ns}, "playlist entry duration cannot be negative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(c.entry.Validate()), c.want);
  }
}

TEST(PlaylistEntry, SessionConfigActivatesConfiguredFeeds) {
  const RetryPolicy retry{3, 1s, 8s};
  // Asks for sync without audio, which Validate would reject. The conversion does not check this
  // and passes the request through.
  PlaylistEntry e{"n", kVideo, {}, true, 5s};
  SessionConfig s = e.SessionConfig(retry);
  EXPECT_EQ(s.Video, (FeedConfig{"/dev/shm/mxl", "v-uuid", true}));
  EXPECT_EQ(s.Audio, (FeedConfig{}));
  EXPECT_TRUE(s.SyncRequested);
  EXPECT_EQ(s.Retry, retry);

  // A domain without a UUID is carried but not active.
  PlaylistEntry half{"", {"/d", ""}, kAudio, false, 0s};
  SessionConfig h = half.SessionConfig(retry);
  EXPECT_EQ(h.Video, (FeedConfig{"/d", "", false}));
  EXPECT_EQ(h.Audio, (FeedConfig{"/dev/shm/mxl", "a-uuid", true}));
  EXPECT_FALSE(h.SyncRequested);
}

TEST(PlaylistFailurePolicy, TextAndValidate) {
  EXPECT_EQ(ToString(PlaylistFailureWait), "wait");
  EXPECT_EQ(ToString(PlaylistFailureNext), "next");
  // A value outside the enum still gets a text, with its number in it, instead of failing.
  EXPECT_EQ(ToString(static_cast<PlaylistFailurePolicy>(7)), "PlaylistFailurePolicy(7)");
  EXPECT_EQ(fmt::format("{}", PlaylistFailureNext), "next");
  EXPECT_EQ(fmt::format("{}", static_cast<PlaylistFailurePolicy>(255)), "PlaylistFailurePolicy(255)");
  // Validate returns an error, so false means that the policy was accepted.
  EXPECT_FALSE(Validate(PlaylistFailureWait));
  EXPECT_FALSE(Validate(PlaylistFailureNext));
  EXPECT_TRUE(base::Is(Validate(static_cast<PlaylistFailurePolicy>(2)), ErrInvalidPlaylistFailurePolicy));
}

TEST(Playlist, ValidateInOrder) {
  const PlaylistEntry good{"", kVideo, {}, false, 0s};
  const PlaylistEntry noFeed{"", {}, {}, false, 0s};
  const PlaylistEntry negative{"", kVideo, {}, false, -1s};
  struct Case {
    const char* name;
    Playlist playlist;
    std::string want;
  };
  // The policy is checked first, then the retry settings, then the entries by position, counted
  // from zero. With good, negative and noFeed, the message names entry 1 and never reaches entry
  // 2. A playlist without entries is valid, and so is one without a retry policy.
  const Case cases[] = {
      {"empty", {}, ""},
      {"good entries and retry", {{good, good}, true, PlaylistFailureNext, RetryPolicy{3, 1s, 2s}}, ""},
      {"bad policy first",
       {{noFeed}, false, static_cast<PlaylistFailurePolicy>(9), RetryPolicy{-1, 0s, 0s}},
       "invalid playlist failure policy"},
      {"retry before entries",
       {{noFeed}, false, PlaylistFailureWait, RetryPolicy{-1, 1s, 1s}},
       "playlist retry: max attempts cannot be negative"},
      {"retry delays",
       {{}, false, PlaylistFailureWait, RetryPolicy{0, 0s, 1s}},
       "playlist retry: retry delay must be positive"},
      {"retry order",
       {{}, false, PlaylistFailureWait, RetryPolicy{0, 2s, 1s}},
       "playlist retry: maximum retry delay cannot be less than initial retry delay"},
      {"first failing entry by position",
       {{good, negative, noFeed}, false, PlaylistFailureWait, std::nullopt},
       "playlist entry 1: playlist entry duration cannot be negative"},
      {"nested feed error",
       {{good, good, {"", {"/d", ""}, {}, false, 0s}}, false, PlaylistFailureWait, std::nullopt},
       "playlist entry 2: video: playlist feed UUID is required when its domain is configured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(c.playlist.Validate()), c.want);
  }
  // The model's sentinels stay identifiable through the wrapping.
  Playlist p{{good, {"", kVideo, {}, true, 0s}}, false, PlaylistFailureWait, std::nullopt};
  EXPECT_TRUE(base::Is(p.Validate(), ErrPlaylistSyncNeedsBothFeeds));
}

}  // namespace
}  // namespace lumetta::playback
