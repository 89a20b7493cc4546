// The decisions of one synchronized step, with every MXL call and the present moment scripted.
#include "source/sync_step.hpp"

#include <deque>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "source_checks.hpp"

namespace lumetta::source {
namespace {

using namespace std::chrono_literals;

constexpr std::int32_t OK = mxlapi::StatusOK;
// Our library never answers with it; a wait that runs out is TooEarly.
constexpr std::int32_t Timeout = mxl::MXL_ERR_TIMEOUT;

std::vector<std::int32_t> times(int n, std::int32_t code) {
  return std::vector<std::int32_t>(std::size_t(n), code);
}
std::vector<std::int32_t> operator+(std::vector<std::int32_t> a, const std::vector<std::int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Answers each call with the next scripted status (OK once the script is used up) and records
// what was asked.
class scriptedReads final : public syncReads {
 public:
  std::deque<std::int32_t> waits, grains, samples;
  std::uint64_t present = 0;
  bool cancelOnPause = false;
  std::function<void()> cancel;

  std::vector<std::uint64_t> waitedAt;
  std::vector<std::uint64_t> grainsAsked;
  struct SamplesAsk {
    std::uint64_t index;
    std::int64_t count;
    base::Duration timeout;
  };
  std::vector<SamplesAsk> samplesAsked;
  std::vector<base::Duration> pauses;

  base::Error WaitForDataAt(std::uint64_t timestamp, base::Duration) override {
    waitedAt.push_back(timestamp);
    return next(waits);
  }
  base::Result<mxlapi::Grain> GetGrain(std::uint64_t index, base::Duration) override {
    grainsAsked.push_back(index);
    if (base::Error err = next(grains)) return base::Fail(err);
    mxlapi::Grain g{};
    g.Info.index = index;
    return g;
  }
  base::Result<mxlapi::Samples> GetSamples(std::uint64_t index, std::int64_t count,
                                           base::Duration timeout) override {
    samplesAsked.push_back({index, count, timeout});
    if (base::Error err = next(samples)) return base::Fail(err);
    return mxlapi::Samples{};
  }
  std::uint64_t CurrentIndex() override { return present; }
  base::Error Pause(const base::Token& token, base::Duration d) override {
    pauses.push_back(d);
    if (cancelOnPause) cancel();
    return token.Err();
  }

 private:
  static base::Error next(std::deque<std::int32_t>& script) {
    if (script.empty()) return {};
    const std::int32_t code = script.front();
    script.pop_front();
    return mxlapi::StatusError(code);
  }
};

// What one step's calls answer, in order: its waits, grain reads and audio reads (OK once a list is
// used up); whether the token is cancelled at the first pause.
struct Script {
  std::vector<std::int32_t> waits, grains, samples;
  bool cancelOnPause = false;
};

struct Case {
  std::string name;
  Script script;
  // Expected: the grain read (0 when the step fails), the error text otherwise, the grain index
  // afterwards and the number of 5 ms pauses.
  std::uint64_t grain = 0;
  std::string error;
  std::uint64_t idxAfter = 0;
  std::size_t pauses = 0;
  ErrorKind kind = ErrorKindNone;  // of the first SourceError, for errors
};

// A step that reads `grain` with its first piece and so stays on it for the rest of its audio.
Case succeeds(std::string name, Script script, std::uint64_t grain, std::size_t pauses) {
  return {std::move(name), std::move(script), grain, "", grain, pauses};
}
Case fails(std::string name, Script script, std::string error, std::uint64_t idxAfter, std::size_t pauses,
           ErrorKind kind = ErrorKindNone) {
  return {std::move(name), std::move(script), 0, std::move(error), idxAfter, pauses, kind};
}

TEST(SyncStepTest, OutcomesOfOneStep) {
  // 25/1 video against 48000/1 audio: grain i's audio is samples [1920 i, 1920 (i + 1)).
  constexpr std::uint64_t kStart = 100;  // where the step begins
  constexpr std::uint64_t kNow = 110;    // the present moment
  const std::string notResponding = "sync: feeds not responding";
  using namespace mxlapi;
  const std::vector<Case> cases = {
      succeeds("everything there", {}, kStart, 0),
      succeeds("audio gone re-anchors to the present", {.samples = {TooLate}}, kNow, 0),
      succeeds("audio gone twice pauses before the second re-anchor", {.samples = times(2, TooLate)}, kNow,
               1),
      fails("audio gone at every re-anchor: the eleventh gives up", {.samples = times(11, TooLate)},
            notResponding, kNow, 9),
      succeeds("ten audio re-anchors are ridden out", {.samples = times(10, TooLate)}, kNow, 9),
      succeeds("a grain too late once re-anchors without a pause", {.grains = {TooLate}}, kNow, 0),
      succeeds("an invalid flow re-anchors like a late grain", {.grains = {FlowInvalid}}, kNow, 0),
      // A writer whose clock runs ahead of this host's: every re-anchor lands too late again.
      fails("grains too late at every re-anchor give up instead of spinning", {.grains = times(30, TooLate)},
            notResponding, kNow, 9),
      fails("late grains and late audio share one bound",
            {.grains = times(5, TooLate), .samples = times(6, TooLate)}, notResponding, kNow, 9),
      succeeds("ten wait failures then data", {.waits = times(10, TooEarly)}, kNow, 10),
      fails("the eleventh wait failure gives up", {.waits = times(11, TooEarly)}, notResponding, kNow, 10),
      fails("wait failures of both kinds count alike", {.waits = times(6, TooEarly) + times(5, TooLate)},
            notResponding, kNow, 10),
      succeeds("wait failures and re-anchors are counted apart",
               {.waits = times(10, TooEarly), .grains = times(10, TooLate)}, kNow, 19),
      fails("a time-out status ends the step like any other failing wait", {.waits = {Timeout}},
            "WaitForDataAt: mxl: timeout", kStart, 0),
      fails("a wait failing otherwise ends the step", {.waits = {InvalidArg}},
            "WaitForDataAt: mxl: invalid argument", kStart, 0),
      succeeds("a grain too early pauses and keeps the index", {.grains = {TooEarly}}, kStart, 1),
      // 40 ms of grain and 200 ms of wait, at 55 ms an answer: the fifth too-early answer gives up.
      succeeds("a grain too early four times is waited for", {.grains = times(4, TooEarly)}, kStart, 4),
      fails("a grain that stays incomplete is a temporary error", {.grains = times(1000, TooEarly)},
            "read synchronized video: grain 100 stays incomplete: mxl: out of range (too early)", kStart, 4,
            ErrorKindTemporary),
      succeeds("a re-anchor starts the count afresh",
               {.grains = times(4, TooEarly) + std::vector<std::int32_t>{TooLate} + times(4, TooEarly)}, kNow,
               8),
      fails("a grain read failing otherwise ends the step", {.grains = {InvalidArg}},
            "GetGrain: mxl: invalid argument", kStart, 0),
      fails("a time-out status reading audio is unavailable like any other", {.samples = {Timeout}},
            "read synchronized audio: mxl: timeout", kStart, 0, ErrorKindUnavailable),
      fails("audio too early is temporary", {.samples = {TooEarly}},
            "read synchronized audio: mxl: out of range (too early)", kStart, 0, ErrorKindTemporary),
      fails("audio failing otherwise is unavailable", {.samples = {InvalidArg}},
            "read synchronized audio: mxl: invalid argument", kStart, 0, ErrorKindUnavailable),
      fails("a cancel during a pause gives the token's error", {.grains = {TooEarly}, .cancelOnPause = true},
            "context canceled", kStart, 1),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scriptedReads reads;
    reads.waits.assign(c.script.waits.begin(), c.script.waits.end());
    reads.grains.assign(c.script.grains.begin(), c.script.grains.end());
    reads.samples.assign(c.script.samples.begin(), c.script.samples.end());
    reads.present = kNow;
    auto [token, cancel] = base::WithCancel(base::Token());
    reads.cancel = cancel;
    reads.cancelOnPause = c.script.cancelOnPause;
    syncPosition pos{kStart};
    auto step = nextSyncStep(token, reads, {25, 1}, {48000, 1}, pos, 200ms);
    EXPECT_EQ(pos.idx, c.idxAfter);
    EXPECT_EQ(reads.pauses.size(), c.pauses);
    for (auto d : reads.pauses) EXPECT_EQ(d, 5ms);
    if (c.error.empty()) {
      ASSERT_TRUE(step.has_value()) << step.error().Text();
      EXPECT_EQ(step->index, c.grain);
      ASSERT_TRUE(step->grain.has_value());
      EXPECT_EQ(step->grain->Info.index, c.grain);
      // The first 10 ms of the grain's own interval [1920 i, 1920 (i + 1)): the window of 480
      // samples that ends 480 samples into it, read with 10 ms of waiting plus the margin.
      EXPECT_EQ(step->start, c.grain * 1920);
      EXPECT_EQ(step->count, 480u);
      ASSERT_FALSE(reads.samplesAsked.empty());
      EXPECT_EQ(reads.samplesAsked.back().index, c.grain * 1920 + 480);
      EXPECT_EQ(reads.samplesAsked.back().count, 480);
      EXPECT_EQ(reads.samplesAsked.back().timeout, 60ms);
      EXPECT_EQ(reads.waitedAt.back(), c.grain * 40'000'000);
      EXPECT_EQ(pos.next, c.grain * 1920 + 480);
      EXPECT_EQ(pos.end, (c.grain + 1) * 1920);
    } else {
      ASSERT_FALSE(step.has_value());
      EXPECT_EQ(step.error().Text(), c.error);
      EXPECT_EQ(KindOf(step.error()), c.kind);
      if (c.error == "sync: feeds not responding") {
        EXPECT_TRUE(step.error().SameAs(ErrSyncFeedsNotResponding));
      }
    }
  }
}

// One grain period and the wait time-out, in answers of a 50 ms read and a 5 ms pause, rounded up.
TEST(SyncStepTest, AnIncompleteGrainIsGivenUpAfterItsPeriodAndTheWaitTimeOut) {
  struct Case {
    Rational rate;
    base::Duration wait;
    int answers;
  };
  const std::vector<Case> cases = {
      {{25, 1}, 200ms, 5},        // 240 ms
      {{50, 1}, 200ms, 4},        // 220 ms
      {{30000, 1001}, 200ms, 5},  // 233 ms
      {{25, 1}, 0ms, 1},          // 40 ms: the first answer
      {{25, 1}, -5ms, 1},         // a negative time-out counts as none
      {{0, 0}, 0ms, 1},           // no rate: the first answer
      {{1, 1}, 10s, 200},         // 11 s
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(
        fmt::format("{}/{} with {}ms", c.rate.Numerator, c.rate.Denominator, c.wait.count() / 1000000));
    EXPECT_EQ(syncIncompleteGrainAnswers(c.rate, c.wait), c.answers);
  }
}

TEST(SyncStepTest, ACancelledTokenAsksForNothing) {
  scriptedReads reads;
  auto [token, cancel] = base::WithCancel(base::Token());
  cancel();
  syncPosition pos{7};
  auto step = nextSyncStep(token, reads, {25, 1}, {48000, 1}, pos, 200ms);
  ASSERT_FALSE(step.has_value());
  EXPECT_TRUE(step.error().SameAs(base::ErrCanceled));
  EXPECT_EQ(pos.idx, 7u);
  EXPECT_TRUE(reads.waitedAt.empty());
}

TEST(SyncStepTest, AnEmptyAudioIntervalIsInvalidAndReadsNoAudio) {
  scriptedReads reads;
  syncPosition pos{101};  // at 50/1 against 1 Hz only one grain in 50 holds a sample
  auto step = nextSyncStep(base::Token(), reads, {50, 1}, {1, 1}, pos, 200ms);
  ASSERT_FALSE(step.has_value());
  EXPECT_EQ(step.error().Text(), "calculate synchronized audio interval: invalid audio interval: 2..2");
  EXPECT_EQ(KindOf(step.error()), ErrorKindInvalid);
  EXPECT_TRUE(reads.samplesAsked.empty());
  EXPECT_EQ(pos.idx, 101u);
}

TEST(SyncStepTest, APieceWaitsForItsEndAfterTheGrainsTimePlusTheMargin) {
  struct Case {
    Rational rate;
    std::uint64_t offset;  // samples from the grain's start to the piece's end
    base::Duration want;
  };
  const std::vector<Case> cases = {
      {{48000, 1}, 480, 60ms},   // a grain's first piece
      {{48000, 1}, 1920, 90ms},  // the last of a 25/1 grain: as long as its whole window at once
      {{48000, 1}, 960, 70ms},
      {{48000, 1}, 1602, base::Duration(33'375'000) + 50ms},  // 29.97 beside 48 kHz
      {{48000, 1}, 4800, 150ms},  // below 20 fps the fixed 50 ms alone would never see it complete
      {{44100, 1}, 441, 60ms},
      {{48000, 1}, 48000, 1050ms},
      {{0, 1}, 480, 50ms},
      {{1, 1'000'000'000'000}, 1, 3600s + 50ms},  // capped
      {{48000, 1}, std::numeric_limits<std::uint64_t>::max(), 3600s + 50ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(syncPieceReadTimeout(c.rate, c.offset), c.want)
        << c.rate.Numerator << "/" << c.rate.Denominator << " after " << c.offset;
  }
}

// Two whole grains read step by step: each grain's audio comes in pieces of at most 10 ms, in
// order, every sample exactly once, the picture with the first piece only, one wait and one grain
// read per grain.
TEST(SyncStepTest, AGrainsAudioComesInPiecesWithoutGapOrOverlap) {
  struct Case {
    Rational video, audio;
    std::uint64_t pieceSamples;
  };
  const std::vector<Case> cases = {
      {{25, 1}, {48000, 1}, 480}, {{30000, 1001}, {48000, 1}, 480}, {{50, 1}, {48000, 1}, 480},
      {{25, 1}, {44100, 1}, 441}, {{10, 1}, {48000, 1}, 480},       {{25, 1}, {96000, 1}, 960},
      {{25, 1}, {50, 1}, 1},  // a rate below 100 Hz: pieces of one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}/{} video, {}/{} audio", c.video.Numerator, c.video.Denominator,
                             c.audio.Numerator, c.audio.Denominator));
    EXPECT_EQ(syncAudioPieceSamples(c.audio), c.pieceSamples);
    scriptedReads reads;
    constexpr std::uint64_t kFirst = 1000;
    syncPosition pos{kFirst};
    std::uint64_t expectedStart = syncAudioInterval(c.video, c.audio, kFirst).first;
    for (std::uint64_t grain = kFirst; grain < kFirst + 2; ++grain) {
      const auto [start, end] = syncAudioInterval(c.video, c.audio, grain);
      ASSERT_EQ(start, expectedStart);
      bool first = true;
      while (pos.idx == grain) {
        const std::size_t asked = reads.samplesAsked.size();
        auto step = nextSyncStep(base::Token(), reads, c.video, c.audio, pos, 200ms);
        ASSERT_TRUE(step.has_value()) << step.error().Text();
        EXPECT_EQ(step->index, grain);
        EXPECT_EQ(step->grain.has_value(), first);
        EXPECT_EQ(step->start, expectedStart);  // no gap, no overlap
        EXPECT_GE(step->count, 1u);
        EXPECT_LE(step->count, c.pieceSamples);
        ASSERT_EQ(reads.samplesAsked.size(), asked + 1);
        const auto& ask = reads.samplesAsked.back();
        EXPECT_EQ(ask.index, step->start + step->count);  // the window named by its newest sample
        EXPECT_EQ(ask.count, std::int64_t(step->count));
        EXPECT_EQ(ask.timeout, syncPieceReadTimeout(c.audio, step->start + step->count - start));
        expectedStart += step->count;
        first = false;
        ASSERT_LE(expectedStart, end);
      }
      EXPECT_EQ(expectedStart, end);  // the grain's whole interval, then the next grain
      EXPECT_EQ(pos.idx, grain + 1);
      EXPECT_FALSE(pos.midGrain());
    }
    EXPECT_EQ(reads.waitedAt.size(), 2u);
    EXPECT_EQ(reads.grainsAsked, (std::vector<std::uint64_t>{kFirst, kFirst + 1}));
    EXPECT_TRUE(reads.pauses.empty());
  }
}

// What the step after a grain's first piece does with the rest of its audio (25/1 against 48 kHz:
// the first piece is samples [1920 i, 1920 i + 480)).
TEST(SyncStepTest, OutcomesOfALaterPiece) {
  constexpr std::uint64_t kStart = 100;
  constexpr std::uint64_t kNow = 110;
  struct Case {
    std::string name;
    std::vector<std::int32_t> samples;  // the answers after the first piece's OK
    bool cancelBetween = false;         // the token ends after the first piece
    // Expected: the grain of the step's audio (0 when it fails) and whether a picture comes with it,
    // the error text and kind otherwise, the grain index afterwards and the number of pauses.
    std::uint64_t grain = 0;
    bool picture = false;
    std::string error;
    ErrorKind kind = ErrorKindNone;
    std::uint64_t idxAfter = 0;
    std::size_t pauses = 0;
  };
  using namespace mxlapi;
  const std::string notResponding = "sync: feeds not responding";
  const std::vector<Case> cases = {
      {"the next piece follows the first", {}, false, kStart, false, "", ErrorKindNone, kStart, 0},
      // Its samples are overwritten: the rest of the grain is lost and the present starts afresh,
      // with a picture.
      {"a later piece gone re-anchors to the present",
       {TooLate},
       false,
       kNow,
       true,
       "",
       ErrorKindNone,
       kNow,
       0},
      {"a later piece gone at every re-anchor gives up", times(11, TooLate), false, 0, false, notResponding,
       ErrorKindNone, kNow, 9},
      {"a later piece that never comes is temporary",
       {TooEarly},
       false,
       0,
       false,
       "read synchronized audio: mxl: out of range (too early)",
       ErrorKindTemporary,
       kStart,
       0},
      {"a later piece failing otherwise is unavailable",
       {InvalidArg},
       false,
       0,
       false,
       "read synchronized audio: mxl: invalid argument",
       ErrorKindUnavailable,
       kStart,
       0},
      {"the token ending between pieces reads no more",
       {},
       true,
       0,
       false,
       "context canceled",
       ErrorKindNone,
       kStart,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scriptedReads reads;
    reads.present = kNow;
    auto [token, cancel] = base::WithCancel(base::Token());
    syncPosition pos{kStart};
    auto first = nextSyncStep(token, reads, {25, 1}, {48000, 1}, pos, 200ms);
    ASSERT_TRUE(first.has_value()) << first.error().Text();
    ASSERT_TRUE(pos.midGrain());
    reads.samples.assign(c.samples.begin(), c.samples.end());
    if (c.cancelBetween) cancel();
    const std::size_t asked = reads.samplesAsked.size();
    auto step = nextSyncStep(token, reads, {25, 1}, {48000, 1}, pos, 200ms);
    EXPECT_EQ(pos.idx, c.idxAfter);
    EXPECT_EQ(reads.pauses.size(), c.pauses);
    if (c.error.empty()) {
      ASSERT_TRUE(step.has_value()) << step.error().Text();
      EXPECT_EQ(step->index, c.grain);
      EXPECT_EQ(step->grain.has_value(), c.picture);
      // The piece asked first after the first piece is the one right after it.
      ASSERT_GT(reads.samplesAsked.size(), asked);
      EXPECT_EQ(reads.samplesAsked[asked].index, kStart * 1920 + 960);
      EXPECT_EQ(reads.samplesAsked[asked].count, 480);
      EXPECT_EQ(reads.samplesAsked[asked].timeout, 70ms);
      EXPECT_EQ(step->start, c.picture ? c.grain * 1920 : kStart * 1920 + 480);
      EXPECT_EQ(step->count, 480u);
    } else {
      ASSERT_FALSE(step.has_value());
      EXPECT_EQ(step.error().Text(), c.error);
      EXPECT_EQ(KindOf(step.error()), c.kind);
      if (c.cancelBetween) {
        EXPECT_EQ(reads.samplesAsked.size(), asked);
      }
      // A piece that failed without a re-anchor is asked again by the next step, not skipped.
      if (c.idxAfter == kStart) {
        EXPECT_EQ(pos.next, kStart * 1920 + 480);
      }
    }
  }
}

}  // namespace
}  // namespace lumetta::source
