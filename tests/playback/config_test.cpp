/*
 * Table-driven checks of the playback settings: which feed, pair, retry and session values are
 * accepted, which error is reported first, and how long a retry waits. Each validation table pairs
 * a value with its exact error text, where an empty text means valid. The retry tests work from
 * plain sequences out to the limits of 64-bit arithmetic, where doubling must not overflow. The
 * last tests cover the text of enum values and the generation and feeds that a token carries to
 * the tokens derived from it.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/token.hpp"
#include "playback/config.hpp"
#include "playback/context_values.hpp"
#include "playback/status.hpp"

namespace lumetta::playback {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Both limits serve as attempt counts and, wrapped in nanoseconds, as delays, so each side of the
// retry arithmetic is driven to its ends.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Turns "no error" into an empty string, so one comparison with the wanted text covers accepted
// and refused cases alike.
std::string textOf(const base::Error& err) {
  return err ? err.Text() : "";
}

// An empty UUID is refused only when the feed is active, and a set UUID needs a domain whether or
// not the feed is active. In these cases one feed therefore breaks at most one of the two rules.
TEST(FeedConfigTest, ValidateRulesInOrder) {
  struct Case {
    FeedConfig feed;
    std::string want;
    // Null when the case expects no error; otherwise the error object that the result must match
    // by identity as well as by text.
    const base::Error* sentinel;
  };
  const std::vector<Case> cases = {
      {{"", "", false}, "", nullptr},
      {{"/dev/shm/mxl", "", false}, "", nullptr},  // a domain alone is valid
      {{"/dev/shm/mxl", "u", true}, "", nullptr},
      {{"/dev/shm/mxl", "u", false}, "", nullptr},
      {{"", "", true}, "feed cannot be active without a UUID", &ErrFeedActiveWithoutUUID},
      {{"/d", "", true}, "feed cannot be active without a UUID", &ErrFeedActiveWithoutUUID},
      {{"", "u", false}, "feed domain is required when its UUID is configured", &ErrFeedDomainRequired},
      {{"", "u", true}, "feed domain is required when its UUID is configured", &ErrFeedDomainRequired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feed.Domain + "|" + c.feed.UUID + "|" + (c.feed.Active ? "active" : "inactive"));
    base::Error err = c.feed.Validate();
    EXPECT_EQ(textOf(err), c.want);
    if (c.sentinel) {
      EXPECT_TRUE(base::Is(err, *c.sentinel));
    }
  }
}

// Only the UUID counts. A domain with the active flag set is still not configured, while a UUID
// without a domain is, even though Validate refuses that feed.
TEST(FeedConfigTest, ConfiguredMeansUUID) {
  EXPECT_FALSE((FeedConfig{"/d", "", true}).IsConfigured());
  EXPECT_TRUE((FeedConfig{"", "u", false}).IsConfigured());
}

// The source is domain plus UUID, compared character by character: "/d" and "/d/" differ, and so
// do "u" and "U". Plain equality also compares the active flag, so a feed and its stopped copy
// have the same source but are not equal.
TEST(FeedConfigTest, SameSourceIgnoresActiveOnly) {
  EXPECT_TRUE(sameFeedSource({"/d", "u", true}, {"/d", "u", false}));
  EXPECT_FALSE(sameFeedSource({"/d", "u", true}, {"/d/", "u", true}));
  EXPECT_FALSE(sameFeedSource({"/d", "u", true}, {"/d", "U", true}));
  EXPECT_FALSE((FeedConfig{"/d", "u", true}) == (FeedConfig{"/d", "u", false}));
  FeedConfig stopped = stoppedFeed({"/d", "u", true});
  EXPECT_EQ(stopped, (FeedConfig{"/d", "u", false}));
}

// The video feed is checked first, then the audio feed, and the active states are compared last.
// With both feeds bad, as in the case without any domain, only the video error comes out.
TEST(SyncPairConfigTest, ValidateRulesInOrder) {
  struct Case {
    SyncPairConfig pair;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{{"/d", "v", false}, {"/d", "a", false}}, ""},
      {{{"/d", "v", true}, {"/d", "a", true}}, ""},
      {{{"/d", "v", true}, {"/d", "a", false}},
       "synchronized video and audio must have matching active states"},
      {{{"/d", "v", false}, {"/d", "a", true}},
       "synchronized video and audio must have matching active states"},
      {{{"", "", true}, {"", "a", true}}, "video: feed cannot be active without a UUID"},
      {{{"/d", "v", true}, {"", "a", true}}, "audio: feed domain is required when its UUID is configured"},
      // A bad audio feed is reported before the active mismatch.
      {{{"/d", "v", false}, {"", "", true}}, "audio: feed cannot be active without a UUID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(textOf(c.pair.Validate()), c.want);
  }
  // The "video: " prefix must not hide the cause: callers can still match the sentinel through the
  // wrapped error. The active states differ here too, but the video feed's own error comes first.
  base::Error wrapped = SyncPairConfig{{"", "", true}, {}}.Validate();
  EXPECT_TRUE(base::Is(wrapped, ErrFeedActiveWithoutUUID));
}

// One active half does not make the pair active. Two pairs with the same feeds count as the same
// source even if one is playing and the other stopped.
TEST(SyncPairConfigTest, ActiveAndSameSource) {
  EXPECT_TRUE((SyncPairConfig{{"/d", "v", true}, {"/d", "a", true}}).Active());
  EXPECT_FALSE((SyncPairConfig{{"/d", "v", true}, {"/d", "a", false}}).Active());
  SyncPairConfig a{{"/d", "v", true}, {"/d", "a", true}};
  SyncPairConfig b{{"/d", "v", false}, {"/d", "a", false}};
  EXPECT_TRUE(sameSyncSource(a, b));
  // A change in one half alone is enough to make the pair another source.
  b.Audio.UUID = "other";
  EXPECT_FALSE(sameSyncSource(a, b));
}

// The sign of the attempt limit is checked before the delays, so {-1, 0ns, 0ns} reports the
// attempts. Equal delays are valid, and so is a limit of 0.
TEST(RetryPolicyTest, ValidateRulesInOrder) {
  struct Case {
    RetryPolicy policy;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{0, 1ns, 1ns}, ""},
      {{3, 500ms, 5s}, ""},
      {{kMax, 5s, 5s}, ""},
      {{-1, 0ns, 0ns}, "max attempts cannot be negative"},
      {{kMin, 1ns, 1ns}, "max attempts cannot be negative"},
      {{0, 0ns, 5s}, "retry delay must be positive"},
      {{0, 5s, 0ns}, "retry delay must be positive"},
      {{0, -1ns, 5s}, "retry delay must be positive"},
      {{0, 5s, -1ns}, "retry delay must be positive"},
      // Positivity comes before the comparison of the two delays.
      {{0, 0ns, -5s}, "retry delay must be positive"},
      {{0, 2s, 1s}, "maximum retry delay cannot be less than initial retry delay"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(textOf(c.policy.Validate()), c.want);
  }
}

// A limit of 0 means no limit. Otherwise a retry is allowed while the count is below the limit:
// with 3, count 2 may retry and count 3 may not.
TEST(RetryPolicyTest, CanRetry) {
  struct Case {
    std::int64_t max, count;
    bool want;
  };
  const std::vector<Case> cases = {
      {0, 1, true}, {0, kMax, true}, {1, 0, true},  {1, 1, false},
      {3, 2, true}, {3, 3, false},   {3, 4, false}, {kMax, kMax - 1, true},
  };
  for (const Case& c : cases) {
    RetryPolicy p{c.max, 1s, 1s};
    EXPECT_EQ(p.canRetry(c.count), c.want) << "max " << c.max << " count " << c.count;
  }
}

// The delay doubles with each count and stays at the maximum once there. From 500ms with a 10s
// maximum, 4s is below half and doubles to 8s; 8s is past half, so the next is 10s and not 16s.
TEST(RetryPolicyTest, RetryDelaySequences) {
  struct Case {
    nanoseconds initial, max;
    std::vector<nanoseconds> want;  // for counts 1, 2, 3, ...
  };
  const std::vector<Case> cases = {
      {500ms, 5s, {500ms, 1s, 2s, 4s, 5s, 5s, 5s}},
      {500ms, 10s, {500ms, 1s, 2s, 4s, 8s, 10s, 10s}},
      {3ns, 7ns, {3ns, 7ns, 7ns}},  // the step that reaches half the maximum jumps to it
      {4ns, 8ns, {4ns, 8ns, 8ns}},
      {5s, 5s, {5s, 5s, 5s, 5s}},
      {1ns, 1ns, {1ns, 1ns, 1ns}},
      {1ns, 8ns, {1ns, 2ns, 4ns, 8ns, 8ns}},
  };
  for (const Case& c : cases) {
    RetryPolicy p{0, c.initial, c.max};
    // Counts start at 1, so entry i is the delay for count i + 1, and count 1 gives the initial
    // delay undoubled.
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(p.retryDelay(static_cast<std::int64_t>(i + 1)), c.want[i])
          << "initial " << c.initial.count() << " max " << c.max.count() << " count " << i + 1;
    }
  }
}

TEST(RetryPolicyTest, RetryDelayAtTheLimitsOf64Bits) {
  // From 1ns the delay for count n is 2^(n-1) ns: count 62 gives 2^61 and count 63 gives 2^62.
  // Count 64 would need 2^63, one more than 64 signed bits can hold, so it must give the maximum
  // instead.
  RetryPolicy wide{0, 1ns, nanoseconds(kMax)};
  EXPECT_EQ(wide.retryDelay(1), 1ns);
  EXPECT_EQ(wide.retryDelay(62), nanoseconds(std::int64_t{1} << 61));
  EXPECT_EQ(wide.retryDelay(63), nanoseconds(std::int64_t{1} << 62));
  EXPECT_EQ(wide.retryDelay(64), nanoseconds(kMax));
  EXPECT_EQ(wide.retryDelay(kMax), nanoseconds(kMax));

  // The initial delay is already the maximum, so a single doubling would overflow.
  RetryPolicy top{0, nanoseconds(kMax), nanoseconds(kMax)};
  EXPECT_EQ(top.retryDelay(kMax), nanoseconds(kMax));

  // Counts below 2 never double; an initial delay above the maximum is capped.
  EXPECT_EQ((RetryPolicy{0, 3s, 5s}).retryDelay(0), 3s);
  EXPECT_EQ((RetryPolicy{0, 3s, 5s}).retryDelay(kMin), 3s);
  EXPECT_EQ((RetryPolicy{0, 9s, 5s}).retryDelay(1), 5s);
  EXPECT_EQ((RetryPolicy{0, 9s, 5s}).retryDelay(kMax), 5s);
}

TEST(RetryPolicyTest, RetryDelayStaysBoundedForEveryExtremeInput) {
  // Invalid policies included: the result is always defined, quickly computed, never above the
  // maximum for counts of 1 or more, and for valid policies within [InitialDelay, MaxDelay].
  const std::vector<std::int64_t> values = {kMin, kMin + 1, kMin / 2, -3,       -1,       0,
                                            1,    2,        3,        kMax / 2, kMax - 1, kMax};
  // Counts 63 to 65 surround the point where doubling from 1ns leaves the 64-bit range. The
  // largest count can only finish if the work does not grow with it.
  const std::vector<std::int64_t> counts = {kMin, -1, 0, 1, 2, 3, 63, 64, 65, 1000, kMax};
  for (std::int64_t initial : values) {
    for (std::int64_t max : values) {
      RetryPolicy p{0, nanoseconds(initial), nanoseconds(max)};
      for (std::int64_t count : counts) {
        nanoseconds d = p.retryDelay(count);
        // The upper bound is asserted for each listed count, those below 1 included, and for
        // invalid policies too.
        EXPECT_LE(d.count(), max) << initial << " " << max << " " << count;
        // An error converts to true, so this branch is for valid policies. The lower bound cannot
        // hold for the others: an initial delay above the maximum is cut down, and a negative one
        // moves further down.
        if (!p.Validate()) {
          EXPECT_GE(d.count(), initial) << initial << " " << max << " " << count;
        }
      }
    }
  }
  // Doubling a negative delay saturates instead of overflowing.
  EXPECT_EQ((RetryPolicy{0, nanoseconds(-1), nanoseconds(kMax)}).retryDelay(kMax), nanoseconds(kMin));
  // Two doublings for count 3: -1, -2, -4.
  EXPECT_EQ((RetryPolicy{0, nanoseconds(-1), nanoseconds(kMax)}).retryDelay(3), nanoseconds(-4));
  // Zero stays zero however often it is doubled and never reaches the maximum, so a loop that
  // stops only at the maximum would run through the whole count.
  EXPECT_EQ((RetryPolicy{0, 0ns, 5s}).retryDelay(kMax), 0ns);
}

TEST(RetryPolicyTest, RetryDelayGrowsMonotonicallyForValidPolicies) {
  for (auto [initial, max] :
       std::vector<std::pair<nanoseconds, nanoseconds>>{{1ns, 7ns},
                                                        {3ns, 7ns},
                                                        {500ms, 5s},
                                                        {1ns, nanoseconds(kMax)},
                                                        {nanoseconds(kMax / 3), nanoseconds(kMax)}}) {
    RetryPolicy p{0, initial, max};
    nanoseconds prev = p.retryDelay(1);
    // The slowest pair, 1ns up to the 64-bit maximum, arrives at count 64, so by count 70 each
    // pair must have settled on its maximum.
    for (std::int64_t c = 2; c <= 70; ++c) {
      nanoseconds d = p.retryDelay(c);
      EXPECT_GE(d, prev);
      EXPECT_LE(d, max);
      prev = d;
    }
    EXPECT_EQ(prev, max);
  }
}

// The order is video, audio, retry, and each error carries the name of its part. The cases with
// the bad policy show that a feed error hides the retry error, and that an active video beside an
// empty audio feed is accepted when the third field is false.
TEST(SessionConfigTest, ValidateReportsTheFirstFailureOnly) {
  const RetryPolicy good{0, 500ms, 5s};
  const RetryPolicy bad{-1, 500ms, 5s};
  struct Case {
    SessionConfig session;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{{}, {}, false, good}, ""},  // no feed at all is valid
      {{{}, {}, true, good}, ""},
      {{{"/d", "v", true}, {"/e", "a", true}, true, good}, ""},
      {{{"", "", true}, {"", "a", false}, false, bad}, "video: feed cannot be active without a UUID"},
      {{{"/d", "v", true}, {"", "a", false}, false, bad},
       "audio: feed domain is required when its UUID is configured"},
      {{{"/d", "v", true}, {}, false, bad}, "retry: max attempts cannot be negative"},
      {{{}, {}, false, {0, 0ns, 0ns}}, "retry: retry delay must be positive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    base::Error err = c.session.Validate();
    EXPECT_EQ(textOf(err), c.want);
  }
  // The sentinel stays reachable under the "retry: " prefix as well.
  EXPECT_TRUE(base::Is(SessionConfig{{}, {}, false, bad}.Validate(), ErrNegativeMaxAttempts));
}

// The session's video feed is tile 1, so entry i of the list is reported as tile i + 2. It also
// counts towards the limit: 15 more tiles make 16 and pass, 16 more make 17 and are refused.
// Duplicates are found by domain and UUID, whatever the active flag says.
TEST(SessionConfigTest, TilesAreValidatedEachAndNoFlowTwice) {
  const FeedConfig v{"/d", "v", true};
  struct Case {
    std::vector<FeedConfig> tiles;
    std::string want;  // empty: valid
  };
  const Case cases[] = {
      {{}, ""},
      {{{"/d", "t2", true}, {"/e", "v", true}}, ""},  // the same UUID in another domain is another flow
      {{{"/d", "t2", true}, {"", "t3", true}}, "tile 3: feed domain is required when its UUID is configured"},
      {{{"/d", "", true}}, "tile 2: feed cannot be active without a UUID"},
      {{{"/d", "v", false}}, "tile 2: the same flow as another tile"},
      {{{"/d", "t2", true}, {"/d", "t3", true}, {"/d", "t2", true}}, "tile 4: the same flow as another tile"},
      {{{"/d", "", false}, {"/d", "", false}}, ""},  // empty tiles are not flows
      {std::vector<FeedConfig>(15, FeedConfig{}), ""},
      {std::vector<FeedConfig>(16, FeedConfig{}), "at most 16 video tiles"},
  };
  for (const Case& c : cases) {
    // The video feed and the retry policy are valid here, so an error can only come from the
    // tiles.
    SessionConfig s{v, {}, false, RetryPolicy{0, 1ms, 1ms}};
    s.Tiles = c.tiles;
    base::Error err = s.Validate();
    EXPECT_EQ(err ? err.Text() : "", c.want);
  }
}

// A value outside the enum is still printable, as the type name with its number.
TEST(EnumTextTest, KnownAndUnknownValues) {
  EXPECT_EQ(ToString(UnitVideo), "video");
  EXPECT_EQ(ToString(UnitAudio), "audio");
  EXPECT_EQ(ToString(UnitSync), "sync");
  EXPECT_EQ(ToString(static_cast<Unit>(7)), "Unit(7)");
  EXPECT_EQ(ToString(static_cast<Unit>(255)), "Unit(255)");

  const std::vector<std::string> states = {"idle",         "connecting", "playing",
                                           "reconnecting", "failed",     "stopping"};
  // The list position is the numeric value, so this also pins the order of the states from 0 to 5.
  for (std::size_t i = 0; i < states.size(); ++i) EXPECT_EQ(ToString(static_cast<State>(i)), states[i]);
  EXPECT_EQ(ToString(static_cast<State>(6)), "State(6)");

  EXPECT_EQ(ToString(TopologyIdle), "idle");
  EXPECT_EQ(ToString(TopologyIndependent), "independent");
  EXPECT_EQ(ToString(TopologySynchronized), "synchronized");
  EXPECT_EQ(ToString(static_cast<SessionTopology>(3)), "SessionTopology(3)");

  // The enums can be passed straight to fmt and give the same text as ToString.
  EXPECT_EQ(fmt::format("{}: state={}", UnitAudio, StateReconnecting), "audio: state=reconnecting");
  EXPECT_EQ(fmt::format("{}", static_cast<SessionTopology>(9)), "SessionTopology(9)");
}

TEST(ContextValuesTest, AbsentValuesYieldZeroAndEmpty) {
  base::Token background;
  EXPECT_EQ(generationFromContext(background), 0u);
  EXPECT_EQ(videoSourceFromContext(background), FeedConfig{});
}

// Adding a value yields a new token and leaves the one it was derived from unchanged. A lookup
// finds the nearest value on the way up, so the 9 set on inner hides the 7 there but not on src.
TEST(ContextValuesTest, ValuesReachDescendantsAndInnerOnesWin) {
  base::Token root;
  base::Token g = withGeneration(root, 7);
  auto [child, cancel] = base::WithCancel(g);
  base::Token src = withVideoSource(child, FeedConfig{"/d", "v", true});
  EXPECT_EQ(generationFromContext(src), 7u);
  EXPECT_EQ(videoSourceFromContext(src), (FeedConfig{"/d", "v", true}));
  EXPECT_EQ(videoSourceFromContext(g), FeedConfig{});  // not visible to ancestors

  base::Token inner = withGeneration(src, 9);
  EXPECT_EQ(generationFromContext(inner), 9u);
  EXPECT_EQ(generationFromContext(src), 7u);

  // A value of another type under an unrelated key does not leak in.
  base::Token other = base::WithValue(src, &root, std::string("x"));
  EXPECT_EQ(generationFromContext(other), 7u);
  cancel();
  // Cancelling a token in the middle of the chain takes no values away from those below it.
  EXPECT_EQ(generationFromContext(src), 7u);
}

TEST(ContextValuesTest, AFeedIsHandedOutInPlaceForAsLongAsATokenCarriesIt) {
  const std::string longDomain = "/dev/shm/a-domain-name-too-long-for-any-small-string-buffer";
  const std::string uuid = "5fbec3b1-1b0f-417d-9059-8b94a47197ed";
  struct Case {
    const char* name;
    std::function<base::Token(const base::Token&, FeedConfig)> with;
    // The lookup hands out a reference, so the address comparisons below see the stored feed
    // itself; a lookup returning a copy would fail them.
    std::function<const FeedConfig&(const base::Token&)> from;
  };
  const std::vector<Case> cases = {
      {"video", withVideoSource, videoSourceFromContext},
      {"audio", withAudioSource, audioSourceFromContext},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Held in an optional so that this token can be destroyed midway while the worker's token
    // lives on.
    std::optional<base::Token> carrier = c.with(base::Token(), FeedConfig{longDomain, uuid, true});
    // Every frame's sink calls look it up: the same feed each time, not a copy per call.
    const FeedConfig& first = c.from(*carrier);
    EXPECT_EQ(&first, &c.from(*carrier));
    // A worker's token derives from the one that carries the feed; the feed lives with it.
    const base::Token worker = withGeneration(*carrier, 3);
    const FeedConfig& seen = c.from(worker);
    EXPECT_EQ(&seen, &first);
    carrier.reset();
    // The carrier is gone, so the reference stays valid only because the worker's token shares
    // ownership of the feed.
    EXPECT_EQ(seen, (FeedConfig{longDomain, uuid, true}));
    EXPECT_EQ(c.from(base::Token()), FeedConfig{});
  }
}

}  // namespace
}  // namespace lumetta::playback
