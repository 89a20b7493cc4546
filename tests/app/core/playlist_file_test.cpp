/*
 * Checks how playlist JSON becomes a Playlist at three levels: decodePlaylistText for text,
 * decodePlaylistFile for a reader callback that delivers bytes in pieces, and loadPlaylistFile for
 * a path. Each outer level puts its own context in front of the inner message, so the expected
 * texts also show which stage refused the input. The order of the decoding steps is part of the
 * contract, since an input with several faults must report the earliest one. Oversized, deeply
 * nested and unreadable inputs must end in a bounded error instead of a crash or a hang.
 */
#include "app/core/playlist_file.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;
using playback::Playlist;
using playback::PlaylistFailureNext;
using playback::PlaylistFailureWait;
using playback::RetryPolicy;

// Gives an empty string for success, so a playlist accepted by mistake shows up as a plain text
// mismatch instead of an access to a missing error.
std::string errText(const base::Result<Playlist>& r) {
  return r ? "" : r.error().Text();
}

// Rows are grouped by decoding step: JSON shape, single root, failure policy, retry block, entry
// durations, then the model's rules. Rows with two faults fix the order between steps. For
// example, an entry lacking its UUID followed by one with duration "90" reports the duration,
// because all durations are parsed before any entry is validated.
TEST(DecodePlaylistText, ErrorsInDecodingOrder) {
  struct Case {
    std::string in;
    std::string want;  // exact text, or a prefix when it ends in "..."
  };
  const Case cases[] = {
      // Step 1: syntax, types and unknown keys at every level.
      {"", "decode JSON: ..."},
      {"   \n", "decode JSON: ..."},
      {"{", "decode JSON: ..."},
      {R"({"entries": [}])", "decode JSON: ..."},
      {R"({"durations": "1s"})", R"(decode JSON: json: unknown field "durations")"},
      {R"({"Entries": []})", R"(decode JSON: json: unknown field "Entries")"},
      {R"({"entries": [{"durations": "1s"}]})", R"(decode JSON: json: unknown field "durations")"},
      {R"({"entries": [{"video": {"domain": "/d", "uuid": "u", "label": "x"}}]})",
       R"(decode JSON: json: unknown field "label")"},
      {R"({"retry": {"attempts": 3}})", R"(decode JSON: json: unknown field "attempts")"},
      {R"({"loop": "yes"})", R"(decode JSON: json: cannot unmarshal string into field "loop" of type bool)"},
      {R"({"entries": {}})",
       R"(decode JSON: json: cannot unmarshal object into field "entries" of type array)"},
      {R"({"entries": [3]})",
       R"(decode JSON: json: cannot unmarshal number into field "entries[0]" of type object)"},
      {R"({"entries": [{"duration": 90}]})",
       R"(decode JSON: json: cannot unmarshal number into field "entries[0].duration" of type string)"},
      {R"({"entries": [{}, {"video": "x"}]})",
       R"(decode JSON: json: cannot unmarshal string into field "entries[1].video" of type object)"},
      {R"({"entries": [{"audio": {"uuid": 5}}]})",
       R"(decode JSON: json: cannot unmarshal number into field "entries[0].audio.uuid" of type string)"},
      {R"({"entries": [{"sync": 1}]})",
       R"(decode JSON: json: cannot unmarshal number into field "entries[0].sync" of type bool)"},
      {R"({"on_failure": 1})",
       R"(decode JSON: json: cannot unmarshal number into field "on_failure" of type string)"},
      {R"({"retry": []})", R"(decode JSON: json: cannot unmarshal array into field "retry" of type object)"},
      {R"({"retry": {"max_attempts": 1.5}})",
       R"(decode JSON: json: cannot unmarshal number 1.5 into field "retry.max_attempts" of type integer)"},
      {R"({"retry": {"max_attempts": 9223372036854775808}})",
       R"(decode JSON: json: cannot unmarshal number 9223372036854775808 into field "retry.max_attempts" of type integer)"},
      {R"({"retry": {"max_attempts": "3"}})",
       R"(decode JSON: json: cannot unmarshal string into field "retry.max_attempts" of type integer)"},
      {"[]", "decode JSON: json: cannot unmarshal array into the playlist, which is an object"},
      {"null", "decode JSON: json: cannot unmarshal null into the playlist, which is an object"},
      {"\"text\"", "decode JSON: json: cannot unmarshal string into the playlist, which is an object"},
      // Step 2: exactly one root value.
      {"{} {}", "decode JSON: multiple root values"},
      {"{}\n{\"loop\": true}\n", "decode JSON: multiple root values"},
      {"{} x", "decode trailing JSON: ..."},
      {"{} {", "decode trailing JSON: ..."},
      // A fault inside the first value comes before the trailing text.
      {R"({"bogus": 1} {})", R"(decode JSON: json: unknown field "bogus")"},
      {R"({"loop": 1} trailing)",
       R"(decode JSON: json: cannot unmarshal number into field "loop" of type bool)"},
      // Step 3: the failure policy is exact.
      {R"({"on_failure": "Next"})", R"(on_failure "Next": invalid playlist failure policy)"},
      {R"({"on_failure": "WAIT"})", R"(on_failure "WAIT": invalid playlist failure policy)"},
      {R"({"on_failure": " next"})", R"(on_failure " next": invalid playlist failure policy)"},
      // Step 3 before step 4, step 4 before step 5, step 5 before step 6.
      {R"({"on_failure": "skip", "retry": {"max_attempts": -1}})",
       R"(on_failure "skip": invalid playlist failure policy)"},
      {R"({"retry": {"max_delay": "100ms"}, "entries": [{"duration": "x"}]})",
       "validate playlist retry: maximum retry delay cannot be less than initial retry delay"},
      {R"({"entries": [{"video": {"domain": "/d"}}, {"duration": "90"}]})",
       R"(playlist entry 1 duration "90": time: missing unit in duration "90")"},
      // Step 4: the retry block.
      {R"({"retry": {"max_attempts": -1}})", "validate playlist retry: max attempts cannot be negative"},
      {R"({"retry": {"initial_delay": "0s"}})", "validate playlist retry: retry delay must be positive"},
      {R"({"retry": {"initial_delay": "-1s", "max_delay": "abc"}})",
       R"(retry max_delay "abc": time: invalid duration "abc")"},
      {R"({"retry": {"initial_delay": "abc"}})",
       R"(retry initial_delay "abc": time: invalid duration "abc")"},
      // Step 5: durations.
      {R"({"entries": [{"video": {"domain": "/d", "uuid": "u"}, "duration": "1x"}]})",
       R"(playlist entry 0 duration "1x": time: unknown unit "x" in duration "1x")"},
      // Step 6: the model's rules.
      {R"({"entries": [{"video": {"domain": "/d"}}]})",
       "validate playlist: playlist entry 0: video: playlist feed UUID is required when its domain is "
       "configured"},
      {R"({"entries": [{"video": {"domain": "/d", "uuid": "u"}}, null]})",
       "validate playlist: playlist entry 1: playlist entry must contain at least one feed"},
      {R"({"entries": [{"audio": {"uuid": "u"}}]})",
       "validate playlist: playlist entry 0: audio: feed domain is required when its UUID is configured"},
      {R"({"entries": [{"video": {"domain": "/d", "uuid": "u"}, "sync": true}]})",
       "validate playlist: playlist entry 0: synchronized playlist entry requires both video and audio "
       "feeds"},
      {R"({"entries": [{"video": {"domain": "/d", "uuid": "u"}, "duration": "-1s"}]})",
       "validate playlist: playlist entry 0: playlist entry duration cannot be negative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = decodePlaylistText(c.in);
    // An input that decodes by mistake ends the test here, before error() is read on a result that
    // has none.
    ASSERT_FALSE(got.has_value());
    // For "decode JSON: ..." the dots are cut off, leaving the prefix "decode JSON: ". The
    // decoder's own wording is not pinned, but the size check demands that some wording follows.
    if (c.want.ends_with("...")) {
      std::string prefix = c.want.substr(0, c.want.size() - 3);
      EXPECT_TRUE(got.error().Text().starts_with(prefix)) << got.error().Text();
      EXPECT_GT(got.error().Text().size(), prefix.size()) << "the decoder's message is missing";
      // This text shares the "decode JSON: " prefix, so the prefix check alone would let a syntax
      // error be misreported as a second root value.
      EXPECT_NE(got.error().Text(), "decode JSON: multiple root values");
    } else {
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
}

// Callers can test for a cause with base::Is however much context was put in front of it. The
// three inputs fail in different steps: the policy word, the retry block and the entry validation.
TEST(DecodePlaylistText, SentinelsSurviveTheWrapping) {
  auto policy = decodePlaylistText(R"({"on_failure": "Next"})");
  ASSERT_FALSE(policy);
  EXPECT_TRUE(base::Is(policy.error(), playback::ErrInvalidPlaylistFailurePolicy));
  auto retry = decodePlaylistText(R"({"retry": {"max_delay": "100ms"}})");
  ASSERT_FALSE(retry);
  EXPECT_TRUE(base::Is(retry.error(), playback::ErrMaxDelayBelowInitial));
  auto entry = decodePlaylistText(R"({"entries": [{"video": {"domain": "/d"}}]})");
  ASSERT_FALSE(entry);
  EXPECT_TRUE(base::Is(entry.error(), playback::ErrPlaylistFeedUUIDRequired));
}

// A null or empty value for a top-level key counts as the key being absent, and whitespace around
// the object is ignored. Each input has to equal a default-constructed Playlist, with no retry
// block set.
TEST(DecodePlaylistText, EmptyObjectIsAnEmptyPlaylist) {
  for (const char* in :
       {"{}", "  {}  \n\n\t\r\n", R"({"entries": null, "loop": null, "on_failure": null, "retry": null})",
        R"({"entries": [], "on_failure": ""})"}) {
    SCOPED_TRACE(in);
    auto got = decodePlaylistText(in);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, Playlist{});
  }
}

// The entries cover the optional parts between them: with and without a name, video, audio, sync
// and duration, including null and empty values.
TEST(DecodePlaylistText, ConvertsEveryField) {
  auto got = decodePlaylistText(R"({
    "entries": [
      {"name": "Studio A", "video": {"domain": "/dev/shm/a", "uuid": "v1"},
       "audio": {"domain": "/dev/shm/a", "uuid": "a1"}, "sync": true, "duration": "1m30s"},
      {"name": "Only audio", "audio": {"domain": "/dev/shm/b", "uuid": "a2"}, "duration": "0"},
      {"video": {"domain": "/dev/shm/c", "uuid": "v3"}, "audio": null, "sync": null, "duration": ""},
      {"video": {"domain": "/dev/shm/d", "uuid": "v4"}, "duration": "1.5h"}
    ],
    "loop": true,
    "on_failure": "next",
    "retry": {"max_attempts": 3, "initial_delay": "250ms", "max_delay": "2s"}
  })");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  const Playlist& p = *got;
  ASSERT_EQ(p.Entries.size(), 4u);
  // "1m30s" is 60 + 30 = 90 seconds.
  EXPECT_EQ(p.Entries[0],
            (playback::PlaylistEntry{"Studio A", {"/dev/shm/a", "v1"}, {"/dev/shm/a", "a1"}, true, 90s}));
  // "0" is accepted without a unit, unlike "90", which is refused above for its missing unit. The
  // absent video and sync take their defaults.
  EXPECT_EQ(p.Entries[1], (playback::PlaylistEntry{"Only audio", {}, {"/dev/shm/b", "a2"}, false, 0s}));
  // Null audio, null sync and an empty duration give the same entry as leaving those keys out.
  EXPECT_EQ(p.Entries[2], (playback::PlaylistEntry{"", {"/dev/shm/c", "v3"}, {}, false, 0s}));
  // Fractions are allowed in durations: 1.5h is 90 minutes.
  EXPECT_EQ(p.Entries[3].Duration, 90min);
  EXPECT_TRUE(p.Loop);
  EXPECT_EQ(p.OnFailure, PlaylistFailureNext);
  ASSERT_TRUE(p.Retry.has_value());
  EXPECT_EQ(*p.Retry, (RetryPolicy{3, 250ms, 2s}));
}

// Waiting is the default, and an empty word means the same as no key. Any other spelling, even a
// different case, is an error in the table above.
TEST(DecodePlaylistText, FailurePolicyWords) {
  const std::pair<const char*, playback::PlaylistFailurePolicy> cases[] = {
      {R"({"on_failure": "wait"})", PlaylistFailureWait},
      {R"({"on_failure": "next"})", PlaylistFailureNext},
      {R"({"on_failure": ""})", PlaylistFailureWait},
      {R"({})", PlaylistFailureWait},
  };
  for (const auto& [in, want] : cases) {
    auto got = decodePlaylistText(in);
    ASSERT_TRUE(got.has_value()) << in;
    EXPECT_EQ(got->OnFailure, want) << in;
  }
}

// Each missing, null or empty member falls back on its own to 0 attempts, 500ms and 5s. In the
// last row the initial delay of 5s equals the default maximum, which is still valid.
TEST(DecodePlaylistText, RetryBlockDefaults) {
  const std::pair<const char*, RetryPolicy> cases[] = {
      {R"({"retry": {}})", RetryPolicy{0, 500ms, 5s}},
      {R"({"retry": {"max_attempts": null}})", RetryPolicy{0, 500ms, 5s}},
      {R"({"retry": {"max_attempts": 3}})", RetryPolicy{3, 500ms, 5s}},
      {R"({"retry": {"initial_delay": "", "max_delay": ""}})", RetryPolicy{0, 500ms, 5s}},
      {R"({"retry": {"initial_delay": null, "max_delay": "1m"}})", RetryPolicy{0, 500ms, 1min}},
      {R"({"retry": {"initial_delay": "5s"}})", RetryPolicy{0, 5s, 5s}},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    auto got = decodePlaylistText(in);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    ASSERT_TRUE(got->Retry.has_value());
    EXPECT_EQ(*got->Retry, want);
  }
  // A null block leaves Retry unset, while an empty object sets it to the defaults. The two must
  // stay apart so that a playlist without its own policy can be told from one that asks for the
  // defaults.
  auto none = decodePlaylistText(R"({"retry": null})");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->Retry.has_value());
}

TEST(DecodePlaylistRetry, ValidatesInOrder) {
  // No attempts and two empty strings give the defaults, and equal delays are allowed down to a
  // nanosecond.
  EXPECT_EQ(*decodePlaylistRetry(std::nullopt, "", ""), (RetryPolicy{0, 500ms, 5s}));
  EXPECT_EQ(*decodePlaylistRetry(7, "1ns", "1ns"), (RetryPolicy{7, 1ns, 1ns}));
  // Both delays are parsed, the initial one first, before any value is judged. Then come the sign
  // of attempts, the sign of the initial delay and last the comparison. So -1 attempts with a
  // "bad" maximum reports the maximum. An empty delay takes its default before the comparison: ""
  // against "100ms" fails as 500ms > 100ms, and "6s" against "" fails as 6s > 5s.
  const struct {
    std::optional<std::int64_t> attempts;
    const char* initial;
    const char* max;
    const char* want;
  } cases[] = {
      {-1, "0s", "bad", R"(retry max_delay "bad": time: invalid duration "bad")"},
      {-1, "bad", "bad", R"(retry initial_delay "bad": time: invalid duration "bad")"},
      {-1, "0s", "-1s", "validate playlist retry: max attempts cannot be negative"},
      {0, "0s", "-1s", "validate playlist retry: retry delay must be positive"},
      {0, "2s", "-1s", "validate playlist retry: retry delay must be positive"},
      {0, "2s", "1s", "validate playlist retry: maximum retry delay cannot be less than initial retry delay"},
      {0, "", "100ms",
       "validate playlist retry: maximum retry delay cannot be less than initial retry delay"},
      {0, "6s", "", "validate playlist retry: maximum retry delay cannot be less than initial retry delay"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto got = decodePlaylistRetry(c.attempts, c.initial, c.max);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

// Feeds bytes in chunks of at most chunk bytes.
PlaylistReader stringReader(std::string text, std::size_t chunk) {
  // The position lives behind a shared pointer because the lambda captures by value: copies of the
  // reader then continue from one position, and the const call operator can still advance it.
  auto pos = std::make_shared<std::size_t>(0);
  auto data = std::make_shared<std::string>(std::move(text));
  return [=](std::span<char> buf) -> base::Result<std::size_t> {
    // The smallest of the three limits wins, so neither the buffer nor the text is overrun. Ten
    // bytes in chunks of 3 arrive as 3, 3, 3 and 1, and after that the result is 0, which marks
    // the end of the input.
    std::size_t n = std::min({buf.size(), chunk, data->size() - *pos});
    std::copy_n(data->data() + *pos, n, buf.data());
    *pos += n;
    return n;
  };
}

TEST(DecodePlaylistFile, ReadsTheWholeInputInPieces) {
  std::string text = R"({"entries": [{"name": "a", "video": {"domain": "/d", "uuid": "u"}}], "loop": true})";
  // Three-byte pieces cut keys and strings in the middle, so this passes only if the pieces are
  // joined before decoding.
  auto got = decodePlaylistFile(stringReader(text, 3));
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Entries.size(), 1u);
  EXPECT_TRUE(got->Loop);
  // One byte at a time, the second root value arrives in a later read and still has to be noticed.
  auto twoRoots = decodePlaylistFile(stringReader("{}\n{}", 1));
  ASSERT_FALSE(twoRoots);
  EXPECT_EQ(twoRoots.error().Text(), "decode JSON: multiple root values");
}

// A failing read is reported with the decode prefix, and the reader's own error remains findable
// with base::Is.
TEST(DecodePlaylistFile, ReadErrorIsADecodeError) {
  base::Error readErr = base::NewError("read x: input/output error");
  auto got =
      decodePlaylistFile([&](std::span<char>) -> base::Result<std::size_t> { return base::Fail(readErr); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "decode JSON: read x: input/output error");
  EXPECT_TRUE(base::Is(got.error(), readErr));
}

// The reader never signals an end, and spaces are legal JSON whitespace, so nothing but the size
// limit can stop the loop.
TEST(DecodePlaylistFile, EndlessInputStopsAtTheLimit) {
  std::size_t served = 0;
  auto got = decodePlaylistFile([&](std::span<char> buf) -> base::Result<std::size_t> {
    std::fill(buf.begin(), buf.end(), ' ');
    served += buf.size();
    return buf.size();
  });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "decode JSON: playlist is larger than 64 MiB");
  // Allows one more read of up to 64 KiB past the limit, since passing the limit only shows after
  // reading beyond it.
  EXPECT_LE(served, kMaxPlaylistFileBytes + 64 * 1024);
}

// The inputs are megabytes long but well below the 64 MiB limit, so it is the decoder that has to
// cope with them. Unbounded recursion on millions of brackets would exhaust the stack and end the
// whole test program, not just fail this test.
TEST(DecodePlaylistText, JunkAndDeepNestingFailWithTheDecodeMessage) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string random(6 << 20, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  const std::string inputs[] = {
      random,
      std::string(6 << 20, '['),
      std::string(3 << 20, '[') + std::string(3 << 20, ']'),  // valid JSON, nested deeply, not an object
      [] {
        // Builds 500000 nested objects that are never closed, 2.5 million bytes in total, to reach
        // the same depth problem through objects instead of arrays.
        std::string s;
        for (int i = 0; i < 500000; ++i) s += R"({"a":)";
        return s;
      }(),
      "{" + std::string(6 << 20, ' '),
      "{\"entries\": [" + std::string(6 << 20, '7'),
      std::string(6 << 20, '\0'),
  };
  for (const std::string& in : inputs) {
    auto got = decodePlaylistText(in);
    ASSERT_FALSE(got.has_value());
    // Only the first 200 characters are printed on a failure, so that a message which did quote
    // the whole input does not flood the log.
    EXPECT_TRUE(got.error().Text().starts_with("decode JSON: ")) << got.error().Text().substr(0, 200);
    // The message quotes the offending token, but never megabytes of it.
    EXPECT_LT(got.error().Text().size(), 1000u) << got.error().Text().substr(0, 200);
  }
}

// A token of 1 << 20 characters must not be copied whole into the message. For a long key the
// result is exact: its first 40 characters, three dots and its last 40, 83 characters between the
// quotes.
TEST(DecodePlaylistText, LongTokensAreShortenedInMessages) {
  auto number = decodePlaylistText("{\"entries\": [" + std::string(1 << 20, '7') + "]}");
  ASSERT_FALSE(number);
  EXPECT_TRUE(number.error().Text().starts_with("decode JSON: ")) << number.error().Text().substr(0, 200);
  // The digits are followed by dots, which shows that the number was cut and not left out.
  EXPECT_NE(number.error().Text().find("777..."), std::string::npos) << number.error().Text().substr(0, 200);
  EXPECT_LT(number.error().Text().size(), 400u);

  auto key = decodePlaylistText("{\"" + std::string(1 << 20, 'k') + "\": 1}");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Text(), "decode JSON: json: unknown field \"" + std::string(40, 'k') + "..." +
                                    std::string(40, 'k') + "\"");

  // Short messages are left alone.
  EXPECT_EQ(errText(decodePlaylistText(R"({"k": 1})")), R"(decode JSON: json: unknown field "k")");
}

// The limit is 10000 open brackets, and it applies to the text after the first value as well.
TEST(DecodePlaylistText, NestingLimit) {
  // One level more than allowed. The brackets are balanced, so the depth is the reason for the
  // refusal, and it is reported ahead of the complaint that the root is not an object.
  const std::string deep = std::string(10001, '[') + std::string(10001, ']');
  EXPECT_EQ(errText(decodePlaylistText(deep)), "decode JSON: exceeded max depth");
  EXPECT_EQ(errText(decodePlaylistText("{}\n" + deep)), "decode trailing JSON: exceeded max depth");
  // Up to the limit the document is decoded and judged as usual.
  EXPECT_EQ(
      errText(decodePlaylistText("{\"entries\": " + std::string(9999, '[') + std::string(9999, ']') + "}")),
      R"(decode JSON: json: cannot unmarshal array into field "entries[0]" of type object)");
  // Brackets inside strings do not count.
  auto named = decodePlaylistText(R"({"entries": [{"name": ")" + std::string(20000, '[') +
                                  R"(\"", "video": {"domain": "/d", "uuid": "u"}}]})");
  ASSERT_TRUE(named.has_value()) << named.error().Text().substr(0, 200);
  EXPECT_EQ(named->Entries[0].Name, std::string(20000, '[') + "\"");
}

// Gives each test its own directory under /tmp, so tests running side by side cannot meet in a
// file name.
class LoadPlaylistFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/lumetta-playlist-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // Removes the directory with everything the test put in it, and runs after a failed assertion
  // too.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    // The stream is a temporary that is closed at the end of this statement, so the content is in
    // the file before the path is returned. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string dir_;
};

TEST_F(LoadPlaylistFile, LoadsAFile) {
  std::string path =
      write("p.json", R"({"entries": [{"video": {"domain": "/d", "uuid": "u"}, "duration": "2s"}]})");
  auto got = loadPlaylistFile(path);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  ASSERT_EQ(got->Entries.size(), 1u);
  EXPECT_EQ(got->Entries[0].Duration, 2s);
}

// "open playlist" stands for a file that could not be opened and "decode playlist" for everything
// after that, with the path quoted in both.
TEST_F(LoadPlaylistFile, ErrorsNameThePath) {
  // The path appears twice: once quoted from the loader and once from the failed open itself.
  std::string missing = dir_ + "/missing.json";
  EXPECT_EQ(errText(loadPlaylistFile(missing)),
            "open playlist \"" + missing + "\": open " + missing + ": no such file or directory");

  std::string bad = write("bad.json", R"({"on_failure": "Next"})");
  EXPECT_EQ(errText(loadPlaylistFile(bad)),
            "decode playlist \"" + bad + "\": on_failure \"Next\": invalid playlist failure policy");

  std::string invalid = write("invalid.json", R"({"entries": [{"video": {"domain": "/d"}}]})");
  EXPECT_EQ(
      errText(loadPlaylistFile(invalid)),
      "decode playlist \"" + invalid +
          "\": validate playlist: playlist entry 0: video: playlist feed UUID is required when its domain is "
          "configured");

  // A directory can be opened for reading and only fails at the read, so the message comes from
  // the decoding stage.
  EXPECT_EQ(errText(loadPlaylistFile(dir_)),
            "decode playlist \"" + dir_ + "\": decode JSON: read " + dir_ + ": is a directory");

  // The quote and the newline in the file name are escaped in the message, which keeps it on one
  // line. Only the part up to the path is compared, as the decoding text is covered elsewhere.
  std::string quoted = write("a \"b\"\n.json", "[]");
  EXPECT_TRUE(
      errText(loadPlaylistFile(quoted)).starts_with("decode playlist \"" + dir_ + "/a \\\"b\\\"\\n.json\": "))
      << errText(loadPlaylistFile(quoted));
}

// The error text of loading `path`; as root (scripts/test runs as root, and root reads any file) the
// load runs in a child that has given up root for nobody's ids first.
std::string loadTextWithoutRoot(const std::string& path) {
  // Without root the permission check applies to this process already, so no child is needed.
  if (::geteuid() != 0) return errText(loadPlaylistFile(path));
  // The child's result can only come back through a pipe, because after the fork it works on its
  // own copy of memory.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  // Giving up the ids happens in a child because a process that has dropped all three user ids
  // cannot take root back, and the remaining tests would run without it.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // The order matters: the supplementary groups and the group ids go first, since changing them
    // needs the rights that setresuid gives away. If one step fails, the load is skipped and the
    // text says so, which then fails the caller's comparison.
    std::string text = ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
                               ::setresuid(65534, 65534, 65534) == 0
                           ? errText(loadPlaylistFile(path))
                           : "could not give up root";
    (void)!::write(fds[1], text.data(), text.size());
    // Leaves at once, without exit handlers or static destructors, so the child does not go on to
    // run the remaining tests or clean up what belongs to the parent.
    std::_Exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  // Reads until the pipe is closed at the other end. The parent has to close its own write end
  // first, or this loop would never see the end.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

// Expects the failure at the open stage, with the system's reason at the end of the message.
TEST_F(LoadPlaylistFile, UnreadableFile) {
  std::string path = write("locked.json", "{}");
  // Mode 0 takes away every permission, the owner's included, but root would still get in, hence
  // the helper.
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  // mkdtemp creates the directory for its owner alone, so the child with other ids could not even
  // reach the file.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);  // only the file itself is out of reach
  EXPECT_EQ(loadTextWithoutRoot(path),
            "open playlist \"" + path + "\": open " + path + ": permission denied");
}

// A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here, so a
// loader that did that would hang the test instead of failing it.
TEST_F(LoadPlaylistFile, FifoWithoutWriterDoesNotBlock) {
  std::string path = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto got = loadPlaylistFile(path);
  ASSERT_FALSE(got);
  // The prefix shows that the open went through and the refusal came while reading or decoding;
  // the rest of the wording is left open.
  EXPECT_TRUE(got.error().Text().starts_with("decode playlist \"" + path + "\": decode JSON: "))
      << got.error().Text();
}

}  // namespace
}  // namespace lumetta::app
