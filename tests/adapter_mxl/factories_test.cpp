/*
 * Drives the video, audio and sync factories through injected open functions that hand out fake
 * sources. The common path is feed validation, a check of the token, the open, a second check of
 * the token, and then a reader set up with the factory's settings or their defaults. Each opener
 * struct counts its calls and shares a log and a script with the source it creates, so tests can
 * see whether a source was opened, read or closed. Failures are judged by text, kind, sentinel and
 * whether a retry is worthwhile. One test uses the real video opener on a directory that does not
 * exist.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapter/mxl/audio_factory.hpp"
#include "adapter/mxl/should_retry.hpp"
#include "adapter/mxl/sync_factory.hpp"
#include "adapter/mxl/video_factory.hpp"
#include "fakes.hpp"
#include "playback/config.hpp"

namespace lumetta::adapter::mxl {
namespace {

using namespace std::chrono_literals;
using playback::FeedConfig;
using testing::FakeAudioSource;
using testing::FakeSyncSource;
using testing::FakeVideoSource;
using testing::Script;
using testing::SourceLog;
using testing::SyncStep;

const FeedConfig kFeed{"/dev/shm/mxl", "5fbec3b1-1b0c-417d-9059-8b94a47197ed", true};

// Looks for a SourceError anywhere in the chain, while the text covers the whole error including
// outer wrapping. A failed ASSERT leaves only this helper, so the calling test goes on.
void expectSourceError(const base::Error& err, const std::string& op, source::ErrorKind kind,
                       const std::string& text) {
  const auto* se = base::As<source::SourceError>(err);
  ASSERT_NE(se, nullptr) << err.Text();
  EXPECT_EQ(se->Op, op);
  EXPECT_EQ(se->Kind, kind);
  EXPECT_EQ(err.Text(), text);
}

struct FeedCase {
  FeedConfig feed;
  std::string cause;
  // Points at an error owned elsewhere, so that error must outlive the case. The callers pass
  // sentinels of namespace scope.
  const base::Error* sentinel;
};

// The rows fix the order of the checks. An active feed without a UUID is reported first, even when
// the domain is missing too; then a UUID without a domain; and an inactive feed without a UUID
// counts as not configured whether or not it has a domain.
std::vector<FeedCase> feedCases(const base::Error& notConfigured, const std::string& media) {
  return {
      {{"", "", true}, "feed cannot be active without a UUID", &playback::ErrFeedActiveWithoutUUID},
      {{"/dev/shm/mxl", "", true},
       "feed cannot be active without a UUID",
       &playback::ErrFeedActiveWithoutUUID},
      {{"", "abc", false},
       "feed domain is required when its UUID is configured",
       &playback::ErrFeedDomainRequired},
      {{"/dev/shm/mxl", "", false}, media + " feed is not configured", &notConfigured},
      {{"", "", false}, media + " feed is not configured", &notConfigured},
  };
}

// --- video -----------------------------------------------------------------------------------

struct VideoOpen {
  std::shared_ptr<SourceLog> log = std::make_shared<SourceLog>();
  std::shared_ptr<Script<source::VideoSourceFrame>> script =
      std::make_shared<Script<source::VideoSourceFrame>>();
  int opens = 0;
  std::string domain, uuid;
  base::Error fail;
  // Runs inside the open call, before the result is chosen, so a test can cancel the token at a
  // moment when the factory has already passed its first check.
  std::function<void()> during;

  // The returned function captures this object by pointer, so the struct must outlive the factory
  // call. It reads fail and during when it is called, not when it is created.
  videoOpenFunc fn() {
    return [this](const std::string& d,
                  const std::string& u) -> base::Result<std::unique_ptr<localVideoSource>> {
      ++opens;
      domain = d;
      uuid = u;
      if (during) during();
      if (fail) return base::Fail(fail);
      return std::make_unique<FakeVideoSource>(log, script);
    };
  }
};

TEST(VideoFactoryTest, ValidatesTheFeedBeforeOpening) {
  for (const auto& c : feedCases(ErrVideoFeedNotConfigured, "video")) {
    VideoOpen open;
    auto r = openVideoReader(base::Token(), c.feed, VideoFactory{}, open.fn());
    ASSERT_FALSE(r.has_value()) << c.cause;
    expectSourceError(r.error(), "validate video feed", source::ErrorKindInvalid,
                      "validate video feed: " + c.cause);
    // Comparing the sentinel as well as the text shows that callers can still recognise the cause
    // through the added operation name.
    EXPECT_TRUE(base::Is(r.error(), *c.sentinel)) << c.cause;
    EXPECT_FALSE(ShouldRetry(r.error()));
    EXPECT_EQ(open.opens, 0);
  }
}

TEST(VideoFactoryTest, ACancelledTokenOpensNothing) {
  VideoOpen open;
  auto [tok, cancel] = base::WithCancel(base::Token());
  cancel();
  // The feed is valid here, so the token alone is what stops the open.
  auto r = openVideoReader(tok, kFeed, VideoFactory{}, open.fn());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().SameAs(base::ErrCanceled));
  EXPECT_EQ(open.opens, 0);
}

TEST(VideoFactoryTest, OpenErrorsAreWrappedAndKeepTheirKind) {
  struct Case {
    base::Error err;
    bool retry;
  };
  // An invalid source error rules out a retry and an unavailable one allows it. A plain error
  // without any kind is retried as well.
  for (const Case& c : {Case{testing::invalid(), false}, Case{testing::unavailable(), true},
                        Case{base::NewError("plain"), true}}) {
    VideoOpen open;
    open.fail = c.err;
    auto r = openVideoReader(base::Token(), kFeed, VideoFactory{}, open.fn());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "open local MXL video: " + c.err.Text());
    EXPECT_TRUE(base::Is(r.error(), c.err));
    EXPECT_EQ(ShouldRetry(r.error()), c.retry) << c.err.Text();
    EXPECT_EQ(open.domain, kFeed.Domain);
    EXPECT_EQ(open.uuid, kFeed.UUID);
  }
}

TEST(VideoFactoryTest, CancellationDuringTheOpenClosesTheSource) {
  VideoOpen open;
  auto [tok, cancel] = base::WithCancel(base::Token());
  // The opener still returns a working source after cancelling. The factory then owns something
  // nobody will receive, so it has to close it before it returns the token's error.
  open.during = cancel;
  auto r = openVideoReader(tok, kFeed, VideoFactory{}, open.fn());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().SameAs(base::ErrCanceled));
  EXPECT_EQ(open.log->closes, 1);
}

TEST(VideoFactoryTest, ZeroOrNegativeFieldsTakeTheDefaults) {
  struct Case {
    VideoFactory f;
    base::Duration readTimeout, unavailableAfter;
  };
  // The first case leaves the factory untouched, the second uses negative values and the third
  // positive ones. Only the positive values are kept; the others end as 200 ms and 2 s.
  std::vector<Case> cases(3);
  cases[0] = {{}, 200ms, 2s};
  cases[1].f.ReadTimeout = -1ns;
  cases[1].f.UnavailableAfter = -5s;
  cases[1].readTimeout = 200ms;
  cases[1].unavailableAfter = 2s;
  cases[2].f.ReadTimeout = 40ms;
  cases[2].f.UnavailableAfter = 500ms;
  cases[2].readTimeout = 40ms;
  cases[2].unavailableAfter = 500ms;
  for (const auto& c : cases) {
    // A fresh opener per case starts with an empty log, so the recorded timeouts hold exactly the
    // one read made below.
    VideoOpen open;
    auto r = openVideoReader(base::Token(), kFeed, c.f, open.fn());
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ((*r)->readTimeout(), c.readTimeout);
    EXPECT_EQ((*r)->unavailableAfter(), c.unavailableAfter);
    // An empty frame is enough, since the read serves to show that the configured timeout really
    // reaches the source.
    open.script->results.push_back(source::VideoSourceFrame{});
    ASSERT_TRUE((*r)->ReadVideo(base::Token()).has_value());
    EXPECT_EQ(open.log->timeouts, std::vector<base::Duration>{c.readTimeout});
  }
}

TEST(VideoFactoryTest, RealFactoryReportsAMissingDomainAsUnavailable) {
  VideoFactory f;
  auto r = f.OpenVideo(base::Token(), FeedConfig{"/nonexistent/lumetta-domain", kFeed.UUID, true});
  ASSERT_FALSE(r.has_value());
  // The error's own text is passed as the expected text, so this call checks the operation and the
  // kind. The end of the message comes from the library, and the next check therefore compares
  // just the beginning.
  expectSourceError(r.error(), "new MXL instance", source::ErrorKindUnavailable, r.error().Text());
  EXPECT_TRUE(r.error().Text().starts_with("open local MXL video: new MXL instance: ")) << r.error().Text();
  EXPECT_TRUE(ShouldRetry(r.error()));
}

// --- audio -----------------------------------------------------------------------------------

struct AudioOpen {
  std::shared_ptr<SourceLog> log = std::make_shared<SourceLog>();
  std::shared_ptr<Script<source::AudioFrame>> script = std::make_shared<Script<source::AudioFrame>>();
  // Rate and channels are handed to the fake source when it is opened, so a test must set them
  // before it calls the factory.
  source::Rational rate{48000, 1};
  std::uint64_t channels = 2;
  int opens = 0;
  base::Error fail;
  std::function<void()> during;

  audioOpenFunc fn() {
    return [this](const std::string&, const std::string&) -> base::Result<std::unique_ptr<localAudioSource>> {
      ++opens;
      if (during) during();
      if (fail) return base::Fail(fail);
      return std::make_unique<FakeAudioSource>(log, script, channels, rate);
    };
  }
};

TEST(AudioFactoryTest, ValidatesTheFeedBeforeOpening) {
  // The same table as for video, with the audio sentinel and wording, keeps both factories to one
  // set of rules.
  for (const auto& c : feedCases(ErrAudioFeedNotConfigured, "audio")) {
    AudioOpen open;
    auto r = openAudioReader(base::Token(), c.feed, AudioFactory{}, open.fn());
    ASSERT_FALSE(r.has_value()) << c.cause;
    expectSourceError(r.error(), "validate audio feed", source::ErrorKindInvalid,
                      "validate audio feed: " + c.cause);
    EXPECT_TRUE(base::Is(r.error(), *c.sentinel)) << c.cause;
    EXPECT_EQ(open.opens, 0);
  }
}

TEST(AudioFactoryTest, OpenErrorsAreWrapped) {
  AudioOpen open;
  open.fail = source::NewSourceError("validate audio flow", source::ErrorKindInvalid,
                                     base::NewError("audio flow is discrete"));
  // The outer text names the open step, but the invalid kind of the inner error still decides that
  // no retry follows.
  auto r = openAudioReader(base::Token(), kFeed, AudioFactory{}, open.fn());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "open local MXL audio: validate audio flow: audio flow is discrete");
  EXPECT_FALSE(ShouldRetry(r.error()));
}

TEST(AudioFactoryTest, DefaultsSizeTheBatchFromTheSourceRate) {
  struct Case {
    source::Rational rate;
    AudioFactory f;
    std::uint64_t batch;
    base::Duration readTimeout, unavailableAfter;
  };
  // The batch follows from the source's rate and the batch duration, 10 ms by default: 44100 *
  // 0.01 s gives 441 samples. The custom case doubles the duration to 20 ms, so 48000 gives 960.
  // Negative settings fall back to the defaults, as for video.
  std::vector<Case> cases;
  cases.push_back({{48000, 1}, {}, 480, 20ms, 2s});
  cases.push_back({{44100, 1}, {}, 441, 20ms, 2s});
  cases.push_back({{96000, 1}, {}, 960, 20ms, 2s});
  Case custom{{48000, 1}, {}, 960, 5ms, 1s};
  custom.f.BatchDuration = 20ms;
  custom.f.ReadTimeout = 5ms;
  custom.f.UnavailableAfter = 1s;
  cases.push_back(custom);
  Case negative{{48000, 1}, {}, 480, 20ms, 2s};
  negative.f.BatchDuration = -20ms;
  negative.f.ReadTimeout = -5ms;
  negative.f.UnavailableAfter = -1s;
  cases.push_back(negative);
  for (const auto& c : cases) {
    AudioOpen open;
    open.rate = c.rate;
    // Six differs from the opener's usual two channels, so the check below shows that the count is
    // taken from the source.
    open.channels = 6;
    auto r = openAudioReader(base::Token(), kFeed, c.f, open.fn());
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ((*r)->batch(), c.batch);
    EXPECT_EQ((*r)->channels(), 6u);
    EXPECT_EQ((*r)->readTimeout(), c.readTimeout);
    EXPECT_EQ((*r)->unavailableAfter(), c.unavailableAfter);
    open.script->results.push_back(source::AudioFrame{});
    auto got = (*r)->ReadAudio(base::Token());
    ASSERT_TRUE(got.has_value());
    // The scripted frame is empty and carries no rate, so these values must have been added by the
    // reader from what the source reported at open.
    EXPECT_EQ(got->SampleRateNumerator, c.rate.Numerator);
    EXPECT_EQ(got->SampleRateDenominator, c.rate.Denominator);
    // The size computed at open has to be the count requested from the source in the read.
    EXPECT_EQ(open.log->counts, std::vector<std::uint64_t>{c.batch});
    EXPECT_EQ(open.log->timeouts, std::vector<base::Duration>{c.readTimeout});
  }
}

// The rate is known only once the source is open, so this failure comes after a successful open
// and the factory must close the source itself. A zero denominator and one too large for the
// calculation are both invalid, and neither is retried.
TEST(AudioFactoryTest, AFailedBatchSizeClosesTheSource) {
  struct Case {
    source::Rational rate;
    std::string cause;
  };
  for (const auto& c :
       {Case{{48000, 0}, "invalid audio batch configuration: rate=48000/0 duration=10ms"},
        Case{{48000, 18446744074}, "invalid audio batch configuration: denominator overflow"}}) {
    AudioOpen open;
    open.rate = c.rate;
    auto r = openAudioReader(base::Token(), kFeed, AudioFactory{}, open.fn());
    ASSERT_FALSE(r.has_value());
    expectSourceError(r.error(), "calculate audio batch", source::ErrorKindInvalid,
                      "calculate audio batch: " + c.cause);
    EXPECT_FALSE(ShouldRetry(r.error()));
    EXPECT_EQ(open.log->closes, 1);
  }
}

TEST(AudioFactoryTest, CancellationDuringTheOpenClosesTheSource) {
  AudioOpen open;
  auto [tok, cancel] = base::WithCancel(base::Token());
  // As in the video test, the source arrives after the cancellation and has to be closed exactly
  // once.
  open.during = cancel;
  auto r = openAudioReader(tok, kFeed, AudioFactory{}, open.fn());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().SameAs(base::ErrCanceled));
  EXPECT_EQ(open.log->closes, 1);
}

// --- sync ------------------------------------------------------------------------------------

struct SyncOpen {
  std::shared_ptr<SourceLog> log = std::make_shared<SourceLog>();
  std::shared_ptr<Script<SyncStep>> script = std::make_shared<Script<SyncStep>>();
  int opens = 0;
  // Holds the domain, the video UUID and the audio UUID of the latest open, in that order, so
  // swapped arguments would show.
  std::vector<std::string> args;
  base::Error fail;
  std::function<void()> during;

  syncOpenFunc fn() {
    return [this](const std::string& d, const std::string& v,
                  const std::string& a) -> base::Result<std::unique_ptr<localSyncSource>> {
      ++opens;
      args = {d, v, a};
      if (during) during();
      if (fail) return base::Fail(fail);
      return std::make_unique<FakeSyncSource>(log, script, source::Rational{48000, 1});
    };
  }
};

// Shares its domain with the video feed above, which the sync factory requires before it opens
// anything.
const FeedConfig kAudioFeed{"/dev/shm/mxl", "b3bb5be7-9fe9-4324-a5bb-4c70e1084449", true};

TEST(SyncFactoryTest, ValidatesBothFeedsAndTheDomainBeforeOpening) {
  struct Case {
    FeedConfig video, audio;
    std::string op, cause;
  };
  // Video is checked before audio, so when both feeds are wrong the video operation is reported.
  // Domains are compared last and as plain text: a trailing slash alone makes two paths differ,
  // even if they lead to the same directory.
  const std::vector<Case> cases = {
      {{"", "", true}, {"", "", true}, "validate sync video feed", "feed cannot be active without a UUID"},
      {{"", "v", false},
       {"", "", true},
       "validate sync video feed",
       "feed domain is required when its UUID is configured"},
      {kFeed, {"", "", true}, "validate sync audio feed", "feed cannot be active without a UUID"},
      {kFeed,
       {"", "a", true},
       "validate sync audio feed",
       "feed domain is required when its UUID is configured"},
      {{"/d", "", false}, {"", "", false}, "validate sync video feed", "sync video feed is not configured"},
      {kFeed, {"/d", "", false}, "validate sync audio feed", "sync audio feed is not configured"},
      {kFeed,
       {"/dev/shm/mxl/", kAudioFeed.UUID, true},
       "validate native MXL sync group",
       "native MXL synchronization requires matching domains"},
  };
  for (const auto& c : cases) {
    SyncOpen open;
    SyncFactory f;
    // Replaces the default opener. The function points into the local opener struct, which is
    // declared first and so outlives the factory.
    f.open = open.fn();
    auto r = f.OpenSync(base::Token(), c.video, c.audio);
    ASSERT_FALSE(r.has_value()) << c.cause;
    expectSourceError(r.error(), c.op, source::ErrorKindInvalid, c.op + ": " + c.cause);
    EXPECT_FALSE(ShouldRetry(r.error()));
    EXPECT_EQ(open.opens, 0) << c.cause;
  }
}

TEST(SyncFactoryTest, DifferentDomainsFailBeforeAnyMxlCall) {
  // The default opener would report a missing domain; the domain check comes first.
  SyncFactory f;
  // Both feeds are otherwise complete, so the mismatch of the domains is the one thing left to
  // report. An error from opening an instance here would mean that the order of the checks had
  // changed.
  auto r = f.OpenSync(base::Token(), FeedConfig{"/nonexistent/a", "v", true},
                      FeedConfig{"/nonexistent/b", "a", true});
  ASSERT_FALSE(r.has_value());
  expectSourceError(r.error(), "validate native MXL sync group", source::ErrorKindInvalid,
                    "validate native MXL sync group: native MXL synchronization requires matching domains");
}

TEST(SyncFactoryTest, OpenErrorsAreWrapped) {
  SyncOpen open;
  open.fail = source::NewSourceError("validate video flow", source::ErrorKindInvalid,
                                     base::NewError("video flow is continuous"));
  SyncFactory f;
  f.open = open.fn();
  auto r = f.OpenSync(base::Token(), kFeed, kAudioFeed);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "open native MXL sync group: validate video flow: video flow is continuous");
  EXPECT_FALSE(ShouldRetry(r.error()));
  // One domain is enough for the opener because the factory has already established that both
  // feeds name the same one.
  EXPECT_EQ(open.args, (std::vector<std::string>{kFeed.Domain, kFeed.UUID, kAudioFeed.UUID}));
}

TEST(SyncFactoryTest, CancellationDuringTheOpenClosesTheSource) {
  SyncOpen open;
  // The token is cancelled while the group is being opened. The finished group must not leak, so
  // one close is expected along with the token's error.
  auto [tok, cancel] = base::WithCancel(base::Token());
  open.during = cancel;
  SyncFactory f;
  f.open = open.fn();
  auto r = f.OpenSync(tok, kFeed, kAudioFeed);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().SameAs(base::ErrCanceled));
  EXPECT_EQ(open.log->closes, 1);
}

TEST(SyncFactoryTest, ReadSyncPairsTheRecordsAndPassesErrorsUnchanged) {
  SyncOpen open;
  SyncFactory f;
  f.open = open.fn();
  auto r = f.OpenSync(base::Token(), kFeed, kAudioFeed);
  ASSERT_TRUE(r.has_value()) << r.error().Text();

  source::VideoSourceFrame v;
  v.Index = 10;
  v.Width = 1280;
  v.Label = "pic";
  source::AudioFrame a;
  a.Index = 19200;
  a.SampleCount = 1920;
  a.Channels = 2;
  a.Label = "snd";
  // Two results are queued, a good pair and then a temporary failure, and the two reads below take
  // them in this order.
  open.script->results.push_back(SyncStep{v, a});
  const base::Error temporary = testing::temporary();
  open.script->results.push_back(base::Fail(temporary));

  auto step = (*r)->ReadSync(base::Token());
  ASSERT_TRUE(step.has_value()) << step.error().Text();
  EXPECT_EQ(step->Video.Index, 10u);
  EXPECT_EQ(step->Video.Width, 1280u);
  EXPECT_EQ(step->Video.Label, "pic");
  EXPECT_EQ(step->Audio.Index, 19200u);
  EXPECT_EQ(step->Audio.SampleCount, 1920u);
  EXPECT_EQ(step->Audio.Label, "snd");
  // The audio record was scripted without a sample rate, so 48000/1 comes from the rate that the
  // source reports.
  EXPECT_EQ(step->Audio.SampleRateNumerator, 48000);
  EXPECT_EQ(step->Audio.SampleRateDenominator, 1);

  // No gap handling of its own: a temporary failure comes back at once.
  auto failed = (*r)->ReadSync(base::Token());
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().SameAs(temporary));
  // Both steps used the default timeout of 200 ms. Two entries also prove that the failed step
  // asked the source once and was not repeated.
  EXPECT_EQ(open.log->timeouts, (std::vector<base::Duration>{200ms, 200ms}));

  EXPECT_FALSE((*r)->Close());
  EXPECT_EQ(open.log->closes, 1);
}

// A positive timeout set on the factory before the open replaces the default and arrives at the
// source unchanged.
TEST(SyncFactoryTest, ReadTimeoutIsPassedToEachStep) {
  SyncOpen open;
  SyncFactory f;
  f.open = open.fn();
  f.ReadTimeout = 75ms;
  auto r = f.OpenSync(base::Token(), kFeed, kAudioFeed);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  open.script->results.push_back(SyncStep{});
  ASSERT_TRUE((*r)->ReadSync(base::Token()).has_value());
  EXPECT_EQ(open.log->timeouts, std::vector<base::Duration>{75ms});
}

}  // namespace
}  // namespace lumetta::adapter::mxl
