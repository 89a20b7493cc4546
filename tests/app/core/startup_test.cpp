/*
 * Feeds argument lists to the start-up and checks what it hands over: the arguments, two retry
 * policies, the first session and an optional playlist, or else an exit status with a message. The
 * fixture supplies a real domain directory and a place for playlist files, and accepted() is the
 * shared path for runs that must succeed silently. The last two tests call the retry and
 * input-trimming helpers directly, without files.
 */
#include "app/core/startup.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/normalize_feed_input.hpp"

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;
using playback::FeedConfig;
using playback::RetryPolicy;

constexpr const char* kVid = "5fbec3b1-1b0f-417d-9059-8b94a47197ed";
constexpr const char* kAud = "b3bb5be7-9fe9-4324-a5bb-4c70e1084449";

// Gives each test a fresh temporary directory with a domain directory inside it, and removes the
// whole tree afterwards.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing X characters in place, so the template has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/lumetta-startup-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    domain_ = dir_ + "/domain";
    std::filesystem::create_directory(domain_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The stream is a temporary that closes at the end of its statement, so the content is written
  // out before the caller gets the path.
  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << content;
    return path;
  }

  // Runs the start-up and expects it to hand over.
  StartupValues accepted(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    StartupOutcome o = runStartup(args, out, err);
    // The fatal ASSERT forms need a function returning void, so this helper uses EXPECT. After a
    // failure it still returns the values and the caller's own checks run on.
    EXPECT_FALSE(o.ExitStatus.has_value()) << err.str();
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
    return o.Values;
  }

  std::string dir_, domain_;
};

TEST_F(Startup, DefaultsWithoutArguments) {
  StartupValues v = accepted({});
  // Two policies come out of one run and differ in their longest delay: 5s here, 10s in the first
  // session's policy below.
  EXPECT_EQ(v.Retry, (RetryPolicy{0, 500ms, 5s}));
  EXPECT_EQ(v.FirstSession.Video, FeedConfig{});
  EXPECT_EQ(v.FirstSession.Audio, FeedConfig{});
  EXPECT_FALSE(v.FirstSession.SyncRequested);
  EXPECT_EQ(v.FirstSession.Retry, (RetryPolicy{0, 500ms, 10s}));
  EXPECT_FALSE(v.Playlist.has_value());
  // Validate returns an error that tests false when there is none, so a session without feeds
  // counts as valid.
  EXPECT_FALSE(v.FirstSession.Validate());
}

TEST_F(Startup, FirstDesiredSessionFromTheCommandLine) {
  StartupValues v = accepted({"-d", domain_, "-v", kVid, "-s", "--max-attempts", "7", "-p", "3", "-g", "1"});
  EXPECT_EQ(v.FirstSession.Video, (FeedConfig{domain_, kVid, true}));
  // The audio feed takes its domain from -d although no audio flow was given; with an empty UUID
  // its last field stays false.
  EXPECT_EQ(v.FirstSession.Audio, (FeedConfig{domain_, "", false}));
  EXPECT_TRUE(v.FirstSession.SyncRequested);
  EXPECT_EQ(v.FirstSession.Retry, (RetryPolicy{7, 500ms, 10s}));
  EXPECT_EQ(v.Retry, (RetryPolicy{7, 500ms, 5s}));
  EXPECT_EQ(v.Args.PlaybackId, 3u);
  EXPECT_EQ(v.Args.GpuId, 1u);
  EXPECT_EQ(v.Args.MaxAttempts, 7);
}

// A feed's own domain option wins over -d, which fills in just the ones left empty. The second
// half shows the same rule on applyDefaultDomains alone, with audio set and video filled in.
TEST_F(Startup, FeedDomainsFallBackToDomain) {
  const std::string other = dir_ + "/other";
  std::filesystem::create_directory(other);
  StartupValues v = accepted({"-d", domain_, "--video-domain", other, "-v", kVid, "-a", kAud});
  EXPECT_EQ(v.Args.VideoDomain, other);
  EXPECT_EQ(v.Args.AudioDomain, domain_);
  EXPECT_EQ(v.FirstSession.Video, (FeedConfig{other, kVid, true}));
  EXPECT_EQ(v.FirstSession.Audio, (FeedConfig{domain_, kAud, true}));

  appArgs a;
  a.Domain = "/d";
  a.AudioDomain = "/a";
  applyDefaultDomains(a);
  EXPECT_EQ(a.VideoDomain, "/d");
  EXPECT_EQ(a.AudioDomain, "/a");
}

TEST_F(Startup, PlaylistRetryBlockAndMaxAttempts) {
  const std::string withRetry =
      write("retry.json", R"({"retry": {"max_attempts": 3, "initial_delay": "1s", "max_delay": "8s"}})");
  const std::string without = write("plain.json", R"({"loop": true})");
  // One command line with the two policies it must yield. A playlist's retry block changes the
  // start-up policy but not the first session's. With 3 attempts, 1s and 8s in the file and an
  // explicit --max-attempts 0, the start-up gets {0, 1s, 8s} while the session keeps its own
  // delays, {0, 500ms, 10s}.
  struct Case {
    std::vector<std::string> args;
    RetryPolicy startup;
    RetryPolicy session;
  };
  const Case cases[] = {
      // The file's policy, with its own attempts, when the command line gives none.
      {{"--playlist", withRetry}, {3, 1s, 8s}, {0, 500ms, 10s}},
      // Given explicitly, --max-attempts keeps its value, also 0.
      {{"--playlist", withRetry, "--max-attempts", "0"}, {0, 1s, 8s}, {0, 500ms, 10s}},
      {{"--max-attempts=5", "--playlist", withRetry}, {5, 1s, 8s}, {5, 500ms, 10s}},
      {{"--max-attempts=0x2", "--playlist", withRetry}, {2, 1s, 8s}, {2, 500ms, 10s}},
      // Without a retry block the command line's policy stays.
      {{"--playlist", without}, {0, 500ms, 5s}, {0, 500ms, 10s}},
      {{"--playlist", without, "--max-attempts", "4"}, {4, 500ms, 5s}, {4, 500ms, 10s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    StartupValues v = accepted(c.args);
    EXPECT_EQ(v.Retry, c.startup);
    EXPECT_EQ(v.FirstSession.Retry, c.session);
    ASSERT_TRUE(v.Playlist.has_value());
  }
}

TEST_F(Startup, LoadedPlaylistIsHandedOver) {
  const std::string path =
      write("p.json", R"({"entries": [{"name": "one", "audio": {"domain": "/x", "uuid": "a"},
                                               "duration": "2s"}], "loop": true, "on_failure": "next"})");
  StartupValues v = accepted({"--playlist", path});
  ASSERT_TRUE(v.Playlist.has_value());
  ASSERT_EQ(v.Playlist->Entries.size(), 1u);
  EXPECT_EQ(v.Playlist->Entries[0].Name, "one");
  EXPECT_EQ(v.Playlist->Entries[0].Duration, 2s);
  EXPECT_TRUE(v.Playlist->Loop);
  EXPECT_EQ(v.Playlist->OnFailure, playback::PlaylistFailureNext);
  // The file has no retry block, and the empty optional keeps that apart from a block that was
  // given.
  EXPECT_FALSE(v.Playlist->Retry.has_value());
  EXPECT_EQ(v.Args.PlaylistPath, path);
}

TEST_F(Startup, FailuresEndWithStatusTwoAndNoValues) {
  // The capital N is the mistake: the policy names are case-sensitive, and "next" is accepted in
  // the test above.
  const std::string bad = write("bad.json", R"({"on_failure": "Next"})");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "unknown flag: --bogus\n"},
      {{"--max-attempts=-1"}, "--max-attempts cannot be negative\n"},
      {{"--playlist", bad},
       "decode playlist \"" + bad + "\": on_failure \"Next\": invalid playlist failure policy\n"},
      {{"-v", "u"}, "video domain is required when its UUID is configured\n"},
  };
  for (const auto& [args, firstLine] : cases) {
    SCOPED_TRACE(firstLine);
    std::ostringstream out, err;
    StartupOutcome o = runStartup(args, out, err);
    ASSERT_TRUE(o.ExitStatus.has_value());
    EXPECT_EQ(*o.ExitStatus, 2);
    EXPECT_EQ(out.str(), "");
    // Just the beginning is compared, so further text may follow the first line.
    EXPECT_TRUE(err.str().starts_with(firstLine)) << err.str();
  }
}

// The last argument tells whether the attempts were given explicitly. If true, the start-up's 6
// attempts stay and the playlist supplies only the delays, giving {6, 2s, 4s}; if false, the
// playlist's policy replaces all three values. Without a retry block the flag makes no difference.
TEST(ApplyPlaylistRetry, Rules) {
  const RetryPolicy startup{6, 500ms, 5s};
  playback::Playlist none;
  EXPECT_EQ(applyPlaylistRetry(startup, none, true), startup);
  EXPECT_EQ(applyPlaylistRetry(startup, none, false), startup);
  playback::Playlist with;
  with.Retry = RetryPolicy{3, 2s, 4s};
  EXPECT_EQ(applyPlaylistRetry(startup, with, false), (RetryPolicy{3, 2s, 4s}));
  EXPECT_EQ(applyPlaylistRetry(startup, with, true), (RetryPolicy{6, 2s, 4s}));
  EXPECT_EQ(startupRetryPolicy(9), (RetryPolicy{9, 500ms, 5s}));
}

// White space here includes characters beyond ASCII: the bytes C2 A0, C2 85 and E3 80 80 are
// trimmed as whole characters. Spaces inside the text stay, as does the accented letter at the end
// of the last row.
TEST(NormalizeFeedInput, TrimsSurroundingWhiteSpaceOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"  /dev/shm/mxl \t\n", "/dev/shm/mxl"},
      {"/a b/", "/a b/"},
      {" \r\v\f x \r\v\f ", "x"},
      {"\xC2\xA0uuid\xE3\x80\x80", "uuid"},  // no-break and ideographic spaces
      {"\xC2\xA0\xC2\x85 ", ""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& [in, want] : cases) {
    // Each text goes in as both domain and UUID, so the two must be trimmed alike; the differing
    // pair after the loop shows that they are not swapped.
    auto [d, u] = normalizeFeedInput(in, in);
    EXPECT_EQ(d, want) << ::testing::PrintToString(in);
    EXPECT_EQ(u, want) << ::testing::PrintToString(in);
  }
  auto [d, u] = normalizeFeedInput(" /d ", "\tu\t");
  EXPECT_EQ(d, "/d");
  EXPECT_EQ(u, "u");
}

}  // namespace
}  // namespace lumetta::app
