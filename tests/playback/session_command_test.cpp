/*
 * Table-driven checks of the two steps between a user command and a running session:
 * ApplySessionCommand turns one SessionConfig into the next, and BuildSessionPlan turns the result
 * into a topology with a configuration per slot. Both are called directly, with no threads or
 * slots involved. A refused command must hand back the configuration it was given, and results are
 * compared as whole values, so a side effect on a field the command should not touch fails the
 * case too.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "playback/session_command.hpp"
#include "playback/session_plan.hpp"

namespace lumetta::playback {
namespace {

using namespace std::chrono_literals;

// Both feeds sit in one domain and are active, which is what the sameDomain predicate below needs
// to allow a synchronized plan.
const FeedConfig kV{"/dev/shm/a", "video-uuid", true};
const FeedConfig kA{"/dev/shm/a", "audio-uuid", true};
const RetryPolicy kRetry{0, 500ms, 5s};

SessionConfig session(FeedConfig v, FeedConfig a, bool sync) { return SessionConfig{v, a, sync, kRetry}; }

SessionCommand cmd(SessionCommandKind k, FeedConfig c = {}) {
  SessionCommand s;
  s.Kind = k;
  s.Config = std::move(c);
  return s;
}

TEST(ApplySessionCommandTest, EffectsOfEveryKind) {
  const SessionConfig base = session(kV, kA, true);
  // SyncRequested stays true here: stopping everything keeps the request, while stopping a single
  // feed clears it, as the "stop video" and "stop audio" rows show.
  const SessionConfig stopped = session(stoppedFeed(kV), stoppedFeed(kA), true);
  const FeedConfig other{"/dev/shm/b", "other", false};
  struct Case {
    std::string name;
    SessionConfig from;
    SessionCommand command;
    SessionConfig want;
  };
  SessionCommand setSession = cmd(SessionCommandSetSession);
  // The retry values differ from kRetry on purpose, so that copying them into the result would
  // break the comparison.
  setSession.Session = SessionConfig{other, FeedConfig{}, false, RetryPolicy{7, 1s, 2s}};
  const std::vector<Case> cases = {
      {"set video", base, cmd(SessionCommandSetVideo, other), session(other, kA, true)},
      {"set audio", base, cmd(SessionCommandSetAudio, other), session(kV, other, true)},
      {"stop video", base, cmd(SessionCommandStopVideo), session(stoppedFeed(kV), kA, false)},
      {"stop audio", base, cmd(SessionCommandStopAudio), session(kV, stoppedFeed(kA), false)},
      {"stop all keeps sync", base, cmd(SessionCommandStopAll), stopped},
      {"resume video", stopped, cmd(SessionCommandResumeVideo), session(kV, stoppedFeed(kA), true)},
      {"resume audio", stopped, cmd(SessionCommandResumeAudio), session(stoppedFeed(kV), kA, true)},
      {"resume all", stopped, cmd(SessionCommandResumeAll), base},
      {"resume all only configured", session(stoppedFeed(kV), FeedConfig{"/dev/shm/a", "", false}, false),
       cmd(SessionCommandResumeAll), session(kV, FeedConfig{"/dev/shm/a", "", false}, false)},
      {"remove video", base, cmd(SessionCommandRemoveVideo), session(FeedConfig{}, kA, false)},
      {"remove audio", base, cmd(SessionCommandRemoveAudio), session(kV, FeedConfig{}, false)},
      {"sync", session(kV, kA, false), cmd(SessionCommandSync), base},
      {"unsync", base, cmd(SessionCommandUnsync), session(kV, kA, false)},
      // The command's retry policy is not applied.
      {"set session", base, setSession, session(other, FeedConfig{}, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [got, err] = ApplySessionCommand(c.from, c.command);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(got, c.want);
  }
}

TEST(ApplySessionCommandTest, RefusalsReturnThePreviousConfiguration) {
  // Audio is left empty so that resuming it has nothing to resume.
  const SessionConfig base = session(kV, FeedConfig{}, false);
  struct Case {
    SessionCommand command;
    std::string want;
  };
  SessionCommand badSession = cmd(SessionCommandSetSession);
  // Active without a UUID gets through as a command and is refused when the resulting session is
  // validated, hence the "validate desired session: video:" prefix instead of "validate video
  // command:".
  badSession.Session = SessionConfig{FeedConfig{"", "", true}, {}, false, kRetry};
  // The first row is active with an empty UUID, yet the answer is "not configured": the UUID is
  // looked at before the feed is validated. The text therefore depends on the order of those
  // checks.
  const std::vector<Case> cases = {
      {cmd(SessionCommandSetVideo, FeedConfig{"/d", "", true}), "video feed is not configured"},
      {cmd(SessionCommandSetVideo, FeedConfig{"", "u", true}),
       "validate video command: feed domain is required when its UUID is configured"},
      {cmd(SessionCommandSetAudio, FeedConfig{}), "audio feed is not configured"},
      {cmd(SessionCommandSetAudio, FeedConfig{"", "u", false}),
       "validate audio command: feed domain is required when its UUID is configured"},
      {cmd(SessionCommandResumeAudio), "audio feed is not configured"},
      {cmd(static_cast<SessionCommandKind>(0)), "unknown session command"},
      {cmd(static_cast<SessionCommandKind>(14)), "unknown session command"},
      {cmd(static_cast<SessionCommandKind>(255)), "unknown session command"},
      {badSession, "validate desired session: video: feed cannot be active without a UUID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto [got, err] = ApplySessionCommand(base, c.command);
    EXPECT_EQ(err ? err.Text() : "", c.want);
    EXPECT_EQ(got, base);
  }
  // The table's session has video configured, so this refusal needs its own starting point. SameAs
  // compares the error itself, which callers can rely on even if the wording changes.
  auto [got, err] = ApplySessionCommand(session(FeedConfig{}, kA, false), cmd(SessionCommandResumeVideo));
  EXPECT_TRUE(err.SameAs(ErrVideoFeedNotConfigured));
}

TEST(ApplySessionCommandTest, ResultIsValidatedWithTheDesiredRetryPolicy) {
  SessionConfig badRetry = session(kV, kA, false);
  // The sync command is harmless; the refusal comes from the retry policy already held by the
  // session, which is validated again with every result. On failure SyncRequested must still be
  // false in what comes back.
  badRetry.Retry = RetryPolicy{-1, 1s, 1s};
  auto [got, err] = ApplySessionCommand(badRetry, cmd(SessionCommandSync));
  EXPECT_EQ(err.Text(), "validate desired session: retry: max attempts cannot be negative");
  EXPECT_EQ(got, badRetry);
}

TEST(BuildSessionPlanTest, Topologies) {
  auto sameDomain = [](const FeedConfig& v, const FeedConfig& a) { return v.Domain == a.Domain; };
  const FeedConfig otherDomainAudio{"/dev/shm/b", "audio-uuid", true};
  struct Case {
    std::string name;
    SessionConfig desired;
    SyncPredicate canSync;
    SessionPlan want;
  };
  // The wanted plans list topology, video slot, audio slot and sync pair. The side that does not
  // play gets the stopped form of the same feeds, not empty ones: a synchronized plan stops both
  // single slots, an independent one stops the pair.
  const std::vector<Case> cases = {
      {"synchronized", session(kV, kA, true), sameDomain,
       {TopologySynchronized, stoppedFeed(kV), stoppedFeed(kA), {kV, kA}}},
      {"different domains play independently", session(kV, otherDomainAudio, true), sameDomain,
       {TopologyIndependent, kV, otherDomainAudio, {stoppedFeed(kV), stoppedFeed(otherDomainAudio)}}},
      {"no predicate", session(kV, kA, true), nullptr,
       {TopologyIndependent, kV, kA, {stoppedFeed(kV), stoppedFeed(kA)}}},
      {"sync not requested", session(kV, kA, false), sameDomain,
       {TopologyIndependent, kV, kA, {stoppedFeed(kV), stoppedFeed(kA)}}},
      {"one feed inactive", session(kV, stoppedFeed(kA), true), sameDomain,
       {TopologyIndependent, kV, stoppedFeed(kA), {stoppedFeed(kV), stoppedFeed(kA)}}},
      {"nothing active", session(stoppedFeed(kV), stoppedFeed(kA), true), sameDomain,
       {TopologyIdle, stoppedFeed(kV), stoppedFeed(kA), {stoppedFeed(kV), stoppedFeed(kA)}}},
      {"empty", session({}, {}, false), sameDomain, {TopologyIdle, {}, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = BuildSessionPlan(c.desired, c.canSync);
    ASSERT_TRUE(plan.has_value()) << plan.error().Text();
    EXPECT_EQ(*plan, c.want);
  }
}

TEST(BuildSessionPlanTest, InvalidDesiredSessionFails) {
  // Both feeds are active and sync is requested, so nothing but the failed validation keeps the
  // predicate from being asked. The count of 0 proves that it never sees an invalid feed.
  int calls = 0;
  auto plan = BuildSessionPlan(session(FeedConfig{"", "v", true}, kA, true), [&](const FeedConfig&, const FeedConfig&) {
    ++calls;
    return true;
  });
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().Text(), "validate desired session: video: feed domain is required when its UUID is configured");
  EXPECT_TRUE(base::Is(plan.error(), ErrFeedDomainRequired));
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace lumetta::playback
