// The decisions of one synchronized step, with every MXL call and the present moment scripted.
#include "source/sync_step.hpp"

#include <deque>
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
  // Expected: the grain read (0 when the step fails), the error text otherwise, the index
  // afterwards and the number of 5 ms pauses.
  std::uint64_t grain = 0;
  std::string error;
  std::uint64_t idxAfter = 0;
  std::size_t pauses = 0;
  ErrorKind kind = ErrorKindNone;  // of the first SourceError, for errors
};

// A step that reads `grain` and so leaves the index just past it.
Case succeeds(std::string name, Script script, std::uint64_t grain, std::size_t pauses) {
  return {std::move(name), std::move(script), grain, "", grain + 1, pauses};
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
    std::uint64_t idx = kStart;
    auto step = nextSyncStep(token, reads, {25, 1}, {48000, 1}, idx, 200ms);
    EXPECT_EQ(idx, c.idxAfter);
    EXPECT_EQ(reads.pauses.size(), c.pauses);
    for (auto d : reads.pauses) EXPECT_EQ(d, 5ms);
    if (c.error.empty()) {
      ASSERT_TRUE(step.has_value()) << step.error().Text();
      EXPECT_EQ(step->index, c.grain);
      EXPECT_EQ(step->grain.Info.index, c.grain);
      // The grain's own interval: the window of 1920 samples that ends where the next grain's begins.
      EXPECT_EQ(step->start, c.grain * 1920);
      EXPECT_EQ(step->count, 1920u);
      ASSERT_FALSE(reads.samplesAsked.empty());
      EXPECT_EQ(reads.samplesAsked.back().index, (c.grain + 1) * 1920);
      EXPECT_EQ(reads.samplesAsked.back().count, 1920);
      EXPECT_EQ(reads.samplesAsked.back().timeout, 90ms);
      EXPECT_EQ(reads.waitedAt.back(), c.grain * 40'000'000);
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

TEST(SyncStepTest, ACancelledTokenAsksForNothing) {
  scriptedReads reads;
  auto [token, cancel] = base::WithCancel(base::Token());
  cancel();
  std::uint64_t idx = 7;
  auto step = nextSyncStep(token, reads, {25, 1}, {48000, 1}, idx, 200ms);
  ASSERT_FALSE(step.has_value());
  EXPECT_TRUE(step.error().SameAs(base::ErrCanceled));
  EXPECT_EQ(idx, 7u);
  EXPECT_TRUE(reads.waitedAt.empty());
}

TEST(SyncStepTest, AnEmptyAudioIntervalIsInvalidAndReadsNoAudio) {
  scriptedReads reads;
  std::uint64_t idx = 101;  // at 50/1 against 1 Hz only one grain in 50 holds a sample
  auto step = nextSyncStep(base::Token(), reads, {50, 1}, {1, 1}, idx, 200ms);
  ASSERT_FALSE(step.has_value());
  EXPECT_EQ(step.error().Text(), "calculate synchronized audio interval: invalid audio interval: 2..2");
  EXPECT_EQ(KindOf(step.error()), ErrorKindInvalid);
  EXPECT_TRUE(reads.samplesAsked.empty());
  EXPECT_EQ(idx, 101u);
}

TEST(SyncStepTest, TheAudioReadWaitsOneGrainPeriodPlusTheMargin) {
  struct Case {
    Rational rate;
    base::Duration want;
  };
  const std::vector<Case> cases = {
      {{25, 1}, 90ms},  {{50, 1}, 70ms}, {{30000, 1001}, base::Duration(33'366'666) + 50ms},
      {{10, 1}, 150ms},  // below 20 fps the fixed 50 ms alone would never see the window complete
      {{1, 1}, 1050ms}, {{0, 1}, 50ms},  {{1, 1'000'000'000'000}, 3600s + 50ms},  // capped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(syncAudioReadTimeout(c.rate), c.want) << c.rate.Numerator << "/" << c.rate.Denominator;
  }
}

}  // namespace
}  // namespace lumetta::source
