/*
 * Tests the reader that pairs a video grain with the audio samples of the same time span, both
 * taken from one MXL domain. Pair creates the two flows and publishes what a step needs; readGrain
 * calls NextSync until nextIndex() moves on, joining the audio pieces of one grain. Pauses
 * replaces the wait between retries, so tests can count retries and publish or cancel inside them.
 * The open tests compare the mappings and descriptors held before and after, to show that a failed
 * open gives back what it took. Read tests start from the index the source chose on opening and
 * compute expected values from it.
 */
#include "source/sync_source.hpp"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/mapped_read.hpp"
#include "mxl_fixture.hpp"
#include "schedule.hpp"
#include "source/mxl_library.hpp"
#include "source_checks.hpp"
#include "tone.hpp"

namespace lumetta::source {
namespace {

using namespace std::chrono_literals;
using testing::audioDefinition;
using testing::expectSourceError;
using testing::Held;
using testing::heldIn;
using testing::kAudioUUID;
using testing::kOtherUUID;
using testing::kVideoUUID;
using testing::Publisher;
using testing::sampleValue;
using testing::TempDomain;
using testing::videoDefinition;

// The grain index at this moment on the MXL clock. The clock runs on during a test, so callers
// take it before and after a call and expect the source's index to lie between the two.
std::uint64_t currentIndex(const Rational& r) {
  return mxlapi::GetCurrentIndex(mxl::mxlRational{r.Numerator, r.Denominator});
}

// What a failed open lists of a Pair's domain, ordered by id.
const std::string kPairFlows =
    "5fbec3b1-1b0c-417d-9059-8b94a47197ed (\"Pair Video\", video/v210), "
    "b3bb5be7-9fe9-4324-a5bb-4c70e1084449 (\"Pair Audio\", audio/float32)";

// Two flows in one fresh domain, 64x4 video and two-channel audio, with a writer for each. Nothing
// is written until publish is called, so a source opened straight away meets empty flows. domain
// is declared before pub because it must exist first and be removed last; the rates are kept
// because publish derives the audio interval from them.
struct Pair {
  Rational videoRate, audioRate;
  TempDomain domain;
  Publisher pub{domain.path()};
  mxl::mxlFlowWriter vw;
  mxl::mxlFlowWriter aw;

  explicit Pair(Rational v = {25, 1}, Rational a = {48000, 1}) : videoRate(v), audioRate(a) {
    vw = pub.create(videoDefinition(kVideoUUID, 64, 4, v.Numerator, v.Denominator, "Pair Video"));
    aw = pub.create(audioDefinition(kAudioUUID, 2, a.Numerator, a.Denominator, "Pair Audio"));
  }

  base::Result<std::unique_ptr<SyncSource>> open() {
    return OpenSameDomainSync(domain.path(), kVideoUUID, kAudioUUID);
  }

  // Publishes video grain `index` and the audio up to the end of its interval, so that a step at
  // `index` finds everything it reads.
  void publish(std::uint64_t index) {
    // The fill is the low byte of the index, which lets a test tell neighbouring pictures apart.
    testing::writeGrain(vw, index, static_cast<std::uint8_t>(index));
    auto [start, end] = syncAudioInterval(videoRate, audioRate, index);
    // An interval without samples still needs a window to write, so n falls back to 1. The window
    // is two intervals long and ends at `end`: for grain 1000 at 25/1 and 48 kHz, start is
    // 1920000, end 1921920 and n 1920, so samples 1918080 to 1921919 are written. The overlap with
    // the previous grain does no harm, because sampleValue depends on channel and sample number
    // alone.
    const std::uint64_t n = end > start ? end - start : 1;
    testing::writeSamples(aw, end, 2 * n, sampleValue);
  }
};

// One grain read step by step: the picture that came with its first piece and its audio joined up,
// each piece checked to start where the one before it ended.
struct GrainRead {
  std::optional<VideoSourceFrame> video;
  std::uint64_t index = 0;  // the grain's first sample
  std::uint64_t count = 0;
  std::vector<std::uint64_t> pieces;         // samples per piece
  std::vector<std::vector<float>> channels;  // the grain's samples per channel
  std::uint64_t channelCount = 0;
  std::string label;
};

// The grain number comes from the picture of the first piece, and the loop ends once nextIndex()
// has left that grain, which happens after its last piece. Order and gaps are checked here, so
// callers need not repeat it. If a step fails, its error is returned and the pieces already read
// are dropped.
base::Result<GrainRead> readGrain(SyncSource& s, const base::Token& token, base::Duration timeout) {
  GrainRead g;
  std::uint64_t grain = 0;
  do {
    auto step = s.NextSync(token, timeout);
    if (!step) return base::Fail(step.error());
    auto& [video, audio] = *step;
    if (g.pieces.empty()) {
      EXPECT_TRUE(video.has_value()) << "a grain's first piece brings its picture";
      // EXPECT records a failure but does not stop the function; this return keeps the lines below
      // from reading an empty optional.
      if (!video) return base::Fail(base::NewError("no picture with the first piece"));
      grain = video->Index;
      g.video = video;
      g.index = audio.Index;
      g.channelCount = audio.Channels;
      g.label = audio.Label;
      // The first piece fixes the number of channels that later pieces are joined to.
      g.channels.resize(audio.Samples.size());
    } else {
      EXPECT_FALSE(video.has_value()) << "a later piece brings no picture";
      EXPECT_EQ(audio.Index, g.index + g.count) << "no gap, no overlap";
    }
    g.pieces.push_back(audio.SampleCount);
    g.count += audio.SampleCount;
    for (std::size_t c = 0; c < audio.Samples.size() && c < g.channels.size(); ++c) {
      // Samples holds bytes, not floats: a piece of 480 samples is 1920 bytes per channel. `at` is
      // taken before the resize, so the new samples go behind those already joined.
      const std::size_t n = audio.Samples[c].size() / sizeof(float);
      const std::size_t at = g.channels[c].size();
      g.channels[c].resize(at + n);
      std::memcpy(g.channels[c].data() + at, audio.Samples[c].data(), n * sizeof(float));
    }
  } while (s.nextIndex() == grain);
  return g;
}

// Counts the pauses and can act on them.
struct Pauses {
  int count = 0;
  std::vector<base::Duration> lengths;
  // Runs after the pause is recorded, so count already includes the current one. What it returns
  // is the result of the pause; an error ends the step.
  std::function<base::Error(const base::Token&)> on;
  // The function keeps a pointer to this object, which must therefore stay in place for as long as
  // the source may pause. It returns at once instead of sleeping for d, and without `on` it
  // reports the token's own state, as a real pause must when cancelled.
  SyncSource::pauseFunc fn() {
    return [this](const base::Token& t, base::Duration d) -> base::Error {
      ++count;
      lengths.push_back(d);
      if (on) return on(t);
      return t.Err();
    };
  }
};

TEST(SyncSourceOpenTest, EachFailingStepReportsItselfAndLeavesNothingOpen) {
  struct Case {
    std::string name;
    // Alters the intact pair before the open; left empty, the pair stays as it is and the UUIDs
    // alone cause the failure.
    std::function<void(Pair&)> lie;
    std::string video, audio;
    std::string op;
    ErrorKind kind;
    std::string text;  // empty: any text after the op
  };
  auto def = [](const char* text) {
    // Just the pointer is captured and the lambda runs after def has returned, so text has to be a
    // string literal.
    return [text](Pair& p) { testing::replaceDefinition(p.domain, kVideoUUID, text); };
  };
  const std::vector<Case> cases = {
      {"video flow not in the domain",
       {},
       kOtherUUID,
       kAudioUUID,
       "open video reader",
       ErrorKindUnavailable,
       "open video reader: mxl: flow not found: flow 0a5bd1d4-69a4-4f0f-b4a5-44e6d1b43a11 does not exist in "
       "{domain}; flows there: " +
           kPairFlows},
      {"audio flow not in the domain",
       {},
       kVideoUUID,
       kOtherUUID,
       "open audio reader",
       ErrorKindUnavailable,
       "open audio reader: mxl: flow not found: flow 0a5bd1d4-69a4-4f0f-b4a5-44e6d1b43a11 does not exist in "
       "{domain}; flows there: " +
           kPairFlows},
      {"a video UUID naming an audio flow",
       {},
       kAudioUUID,
       kAudioUUID,
       "validate video flow",
       ErrorKindInvalid,
       "validate video flow: video flow is continuous"},
      {"an audio UUID naming a video flow",
       {},
       kVideoUUID,
       kVideoUUID,
       "validate audio flow",
       ErrorKindInvalid,
       "validate audio flow: audio flow is discrete"},
      {"audio rate 48000/0",
       [](Pair& p) {
         // Patches the record alone; the definition still says 48000/1, so the 48000/0 in the
         // message comes from the record.
         testing::patchFlowField<std::int64_t>(p.domain, kAudioUUID, testing::kRateDenominatorOffset, 0);
       },
       kVideoUUID, kAudioUUID, "validate audio flow", ErrorKindInvalid,
       "validate audio flow: invalid audio rate: 48000/0"},
      {"video definition removed", [](Pair& p) { testing::removeDefinition(p.domain, kVideoUUID); },
       kVideoUUID, kAudioUUID, "read video flow definition", ErrorKindUnavailable,
       "read video flow definition: mxl: flow not found"},
      {"video definition not JSON", def("{"), kVideoUUID, kAudioUUID, "parse video flow definition JSON",
       ErrorKindInvalid, ""},
      {"video definition an array", def("[]"), kVideoUUID, kAudioUUID, "parse video flow definition JSON",
       ErrorKindInvalid,
       "parse video flow definition JSON: json: cannot unmarshal array into flow definition"},
      {"width -1", def(R"({"frame_width": -1, "frame_height": 4})"), kVideoUUID, kAudioUUID,
       "validate video flow", ErrorKindInvalid, "validate video flow: invalid video dimensions: -1x4"},
      {"width 0", def(R"({"frame_width": 0, "frame_height": 4})"), kVideoUUID, kAudioUUID,
       "validate video flow", ErrorKindInvalid, "validate video flow: invalid video dimensions: 0x4"},
      {"no height", def(R"({"frame_width": 64})"), kVideoUUID, kAudioUUID, "validate video flow",
       ErrorKindInvalid, "validate video flow: invalid video dimensions: 64x0"},
      {"video rate without a current index",
       [](Pair& p) {
         testing::patchFlowField<std::int64_t>(p.domain, kVideoUUID, testing::kRateDenominatorOffset, 0);
       },
       kVideoUUID, kAudioUUID, "validate video flow", ErrorKindInvalid,
       "validate video flow: invalid grain rate: 25/0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    if (c.lie) c.lie(p);
    // Taken after the lie, so the comparison covers the open alone. What the publisher holds is in
    // both counts.
    const Held before = heldIn(p.domain);
    auto s = OpenSameDomainSync(p.domain.path(), c.video, c.audio);
    ASSERT_FALSE(s.has_value());
    expectSourceError(s.error(), c.op, c.kind);
    if (c.text.empty()) {
      EXPECT_TRUE(s.error().Text().starts_with(c.op + ": ")) << s.error().Text();
    } else {
      // The temporary path is known only at run time, so it is put into the expected text here.
      EXPECT_EQ(s.error().Text(), testing::inDomain(c.text, p.domain.path()));
    }
    EXPECT_EQ(heldIn(p.domain), before);
  }
}

// A flow file shrunk between opening the readers and reading through them reads as a truncation, as
// it does for a single flow, not as the library's bare "flow invalid".
TEST(SyncSourceOpenTest, AFlowShrunkWhileOpeningIsTruncated) {
  struct Case {
    const char* uuid;
    std::string op;
  };
  for (const Case& c : {Case{kVideoUUID, "get video info"}, Case{kAudioUUID, "get audio info"}}) {
    SCOPED_TRACE(c.op);
    Pair p;
    const Held before = heldIn(p.domain);
    const std::string data = p.domain.path() + "/" + c.uuid + ".mxl-flow/data";
    // The callback runs once the readers are open and before they are read through. Cutting the
    // file to zero leaves a mapping with nothing behind it, where a plain access would raise
    // SIGBUS; the open has to return an error instead.
    auto s = openSameDomainSync(p.domain.path(), kVideoUUID, kAudioUUID,
                                [&] { ASSERT_EQ(truncate(data.c_str(), 0), 0) << data; });
    ASSERT_FALSE(s.has_value());
    expectSourceError(s.error(), c.op, ErrorKindUnavailable);
    // Is looks through the wrapping SourceError for the cause, so a caller can recognise a
    // truncation without comparing text.
    EXPECT_TRUE(base::Is(s.error(), base::ErrMappedFileTruncated)) << s.error().Text();
    EXPECT_EQ(s.error().Text(), c.op + ": flow file truncated");
    EXPECT_EQ(heldIn(p.domain), before);
  }
}

TEST(SyncSourceOpenTest, AMissingDomainHasNoInstance) {
  auto s = OpenSameDomainSync("/nonexistent/lumetta-domain", kVideoUUID, kAudioUUID);
  ASSERT_FALSE(s.has_value());
  expectSourceError(s.error(), "new MXL instance", ErrorKindUnavailable);
}

TEST(SyncSourceOpenTest, OpensOnFlowsNeverWrittenAndReleasesEverythingOnClose) {
  Pair p;
  const Held before = heldIn(p.domain);
  const std::uint64_t now = currentIndex(p.videoRate);
  auto s = p.open();
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ((*s)->AudioRate(), (Rational{48000, 1}));
  EXPECT_GE((*s)->nextIndex(), now);
  EXPECT_LE((*s)->nextIndex(), currentIndex(p.videoRate));
  // Shows that the count really sees the reader's mappings; without this, the equality after Close
  // would prove little.
  EXPECT_GT(heldIn(p.domain).mappings, before.mappings);
  EXPECT_FALSE((*s)->Close());
  EXPECT_EQ(heldIn(p.domain), before);
  // A second Close must find nothing left to do and report no error.
  EXPECT_FALSE((*s)->Close());
}

// 48000 / 25 is exactly 1920, so grain i starts at sample i * 1920 with no rounding. Each grain is
// published before it is read, so the 200 ms are a limit and not a delay.
TEST(SyncSourceReadTest, At25FramesEveryPairCarries1920Samples) {
  Pair p;
  auto s = p.open();
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  const std::uint64_t first = (*s)->nextIndex();
  std::uint64_t lastAudio = 0;
  for (std::uint64_t k = 0; k < 6; ++k) {
    p.publish(first + k);
    auto step = readGrain(**s, base::Token(), 200ms);
    ASSERT_TRUE(step.has_value()) << k << ": " << step.error().Text();
    const GrainRead& audio = *step;
    ASSERT_TRUE(step->video.has_value());
    const VideoSourceFrame& video = *step->video;
    EXPECT_EQ(video.Index, first + k);
    EXPECT_EQ(video.Width, 64u);
    EXPECT_EQ(video.Height, 4u);
    // v210 pads rows to blocks of 48 pixels in 128 bytes; 64 pixels need two blocks, hence 256.
    EXPECT_EQ(video.Stride, 256u);
    EXPECT_EQ(video.Label, "Pair Video");
    EXPECT_EQ(video.FrameRateNumerator, 25);
    ASSERT_EQ(video.Payload.size(), video.Size);
    EXPECT_EQ(video.Payload[0], static_cast<std::uint8_t>(first + k));
    EXPECT_EQ(audio.count, 1920u);
    EXPECT_EQ(audio.pieces, (std::vector<std::uint64_t>{480, 480, 480, 480}));  // 10 ms each
    EXPECT_EQ(audio.index, (first + k) * 1920);
    EXPECT_EQ(audio.channelCount, 2u);
    EXPECT_EQ(audio.label, "Pair Audio");
    ASSERT_EQ(audio.channels.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c) {
      ASSERT_EQ(audio.channels[c].size(), 1920u);
      // The grain's own interval, not the one before it, every sample in its place across pieces.
      for (std::size_t i = 0; i < 1920; ++i) {
        ASSERT_EQ(audio.channels[c][i], sampleValue(c, audio.index + i))
            << "channel " << c << " sample " << i;
      }
    }
    if (k > 0) {
      EXPECT_EQ(audio.index - lastAudio, 1920u);
    }
    lastAudio = audio.index;
    EXPECT_EQ((*s)->nextIndex(), first + k + 1);
  }
}

// A grain lasts 48000 * 1001 / 30000 = 1601.6 samples, so grains carry either 1601 or 1602 whole
// samples. Rounding must not add up, which is why each grain has to start where the previous one
// ended.
TEST(SyncSourceReadTest, At2997FramesPairsCarry1601Or1602Samples) {
  Pair p({30000, 1001});
  auto s = p.open();
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  const std::uint64_t first = (*s)->nextIndex();
  std::uint64_t prevIndex = 0, prevCount = 0;
  for (std::uint64_t k = 0; k < 10; ++k) {
    p.publish(first + k);
    auto step = readGrain(**s, base::Token(), 200ms);
    ASSERT_TRUE(step.has_value()) << k << ": " << step.error().Text();
    const GrainRead& audio = *step;
    EXPECT_TRUE(audio.count == 1601 || audio.count == 1602) << audio.count;
    // Four pieces as at 25 frames, though four times 480 would be 1920 samples: the piece length
    // follows the grain and is not fixed.
    EXPECT_EQ(audio.pieces.size(), 4u);
    if (k > 0) {
      EXPECT_EQ(audio.index, prevIndex + prevCount);  // no gap, no overlap
    }
    prevIndex = audio.index;
    prevCount = audio.count;
  }
}

TEST(SyncSourceReadTest, AudioIntervalsFollowFromTheTwoRates) {
  // Starting at the present index tries the arithmetic on the large numbers met in practice, tens
  // of billions of grains since the epoch.
  const std::uint64_t now25 = mxlapi::GetCurrentIndex(mxl::mxlRational{25, 1});
  for (std::uint64_t i = now25; i < now25 + 500; ++i) {
    auto [start, end] = syncAudioInterval({25, 1}, {48000, 1}, i);
    ASSERT_EQ(start, i * 1920);
    ASSERT_EQ(end - start, 1920u);
  }
  const std::uint64_t now2997 = mxlapi::GetCurrentIndex(mxl::mxlRational{30000, 1001});
  for (std::uint64_t i = now2997; i < now2997 + 3000; ++i) {
    auto [start, end] = syncAudioInterval({30000, 1001}, {48000, 1}, i);
    ASSERT_TRUE(end - start == 1601 || end - start == 1602) << i << ": " << end - start;
    // The end of one interval is the start of the next, so a run of grains covers the audio
    // without gap or overlap.
    ASSERT_EQ(syncAudioInterval({30000, 1001}, {48000, 1}, i + 1).first, end);
    // Five frames at 29.97 are exactly 8008 samples.
    ASSERT_EQ(syncAudioInterval({30000, 1001}, {48000, 1}, i + 5).first - start, 8008u);
  }
  int empty = 0;
  const std::uint64_t now50 = mxlapi::GetCurrentIndex(mxl::mxlRational{50, 1});
  // A run of 100 grains spans exactly two seconds wherever it begins, so two sample instants fall
  // inside it and the remaining 98 intervals are empty.
  for (std::uint64_t i = now50; i < now50 + 100; ++i) {
    auto [start, end] = syncAudioInterval({50, 1}, {1, 1}, i);
    if (end <= start) ++empty;
  }
  EXPECT_EQ(empty, 98);  // one second in 50 grains: the other 49 of each 50 are empty
}

TEST(SyncSourceReadTest, AnEmptyAudioIntervalIsInvalid) {
  Pair p({50, 1}, {10, 1});
  auto s = p.open();
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  // Of five grains at 50/1 only one holds a sample at 10 Hz: two steps must meet an empty one.
  base::Error err;
  // Each grain is published first, so missing data cannot be the cause of an error. If the first
  // step happens on the grain that has a sample, it succeeds and moves on, and the second step
  // then meets an empty interval.
  for (int k = 0; k < 2 && !err; ++k) {
    p.publish((*s)->nextIndex());
    auto step = (*s)->NextSync(base::Token(), 200ms);
    if (!step) err = step.error();
  }
  ASSERT_TRUE(err);
  expectSourceError(err, "calculate synchronized audio interval", ErrorKindInvalid);
  EXPECT_TRUE(err.Text().starts_with("calculate synchronized audio interval: invalid audio interval: "))
      << err.Text();
  // The refused step leaves nextIndex on the grain it refused, so the numbers expected in the text
  // can be computed from it.
  auto [start, end] = syncAudioInterval(p.videoRate, p.audioRate, (*s)->nextIndex());
  EXPECT_EQ(err.Text(),
            fmt::format("calculate synchronized audio interval: invalid audio interval: {}..{}", start, end));
}

// Nothing is published, so each wait of 1 ms runs out. A 5 ms pause follows each of the first ten
// failures and the eleventh ends the step, which gives ten pauses for eleven failures.
TEST(SyncSourceReadTest, ElevenWaitFailuresMeanTheFeedsAreNotResponding) {
  Pair p;
  auto s = p.open();
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  Pauses pauses;
  (*s)->setPause(pauses.fn());
  const std::uint64_t before = currentIndex(p.videoRate);
  auto step = (*s)->NextSync(base::Token(), 1ms);
  const std::uint64_t after = currentIndex(p.videoRate);
  ASSERT_FALSE(step.has_value());
  EXPECT_TRUE(step.error().SameAs(ErrSyncFeedsNotResponding)) << step.error().Text();
  EXPECT_EQ(step.error().Text(), "sync: feeds not responding");
  EXPECT_EQ(KindOf(step.error()), ErrorKindNone);  // a plain error: retried by the worker
  EXPECT_EQ(pauses.count, 10);
  for (auto d : pauses.lengths) EXPECT_EQ(d, 5ms);
  // The index lies between the two clock readings, so the step brought it up to the present and
  // did not leave it on the grain chosen at opening.
  EXPECT_GE((*s)->nextIndex(), before);
  EXPECT_LE((*s)->nextIndex(), after);
}

TEST(SyncSourceReadTest, TenWaitFailuresFollowedByDataAreRiddenOut) {
  Pair p;
  auto s = p.open();
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  Pauses pauses;
  SyncSource* src = s->get();
  pauses.on = [&](const base::Token& t) {
    // The grain is looked up at the time of the pause, because the source may have re-anchored
    // since it was opened. This is the last chance: one more failed wait would end the step with
    // feeds not responding.
    if (pauses.count == 10) p.publish(src->nextIndex());  // the feeds come back in the last pause
    return t.Err();
  };
  (*s)->setPause(pauses.fn());
  auto step = (*s)->NextSync(base::Token(), 1ms);
  ASSERT_TRUE(step.has_value()) << step.error().Text();
  EXPECT_EQ(pauses.count, 10);
  EXPECT_TRUE(step->first.has_value());
  EXPECT_EQ(step->second.SampleCount, 480u);  // the grain's first piece
}

// No setPause here, so the built-in pause is used, a path the neighbouring retry tests replace.
TEST(SyncSourceReadTest, TheRealPauseAlsoEndsInNotResponding) {
  Pair p;
  auto s = p.open();
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  auto step = (*s)->NextSync(base::Token(), 1ms);
  ASSERT_FALSE(step.has_value());
  EXPECT_TRUE(step.error().SameAs(ErrSyncFeedsNotResponding)) << step.error().Text();
}

TEST(SyncSourceReadTest, CancellationDuringAPauseGivesTheTokensError) {
  Pair p;
  auto s = p.open();
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  auto [tok, cancel] = base::WithCancel(base::Token());
  Pauses pauses;
  // Cancels from inside the pause, so the token changes state while the step is already under way,
  // unlike a token cancelled before the call.
  pauses.on = [c = cancel](const base::Token& t) {
    c();
    return t.Err();
  };
  (*s)->setPause(pauses.fn());
  auto step = (*s)->NextSync(tok, 1ms);
  ASSERT_FALSE(step.has_value());
  // The token's error has to come through as it is, neither wrapped in a source error nor turned
  // into feeds not responding. A count of 1 shows that no further retry follows.
  EXPECT_TRUE(step.error().SameAs(base::ErrCanceled)) << step.error().Text();
  EXPECT_EQ(pauses.count, 1);
}

TEST(SyncSourceReadTest, ACancelledTokenReadsNothing) {
  Pair p;
  auto s = p.open();
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  const std::uint64_t idx = (*s)->nextIndex();
  // The grain and its audio are complete, so the token alone stops the step; nextIndex staying at
  // idx shows that nothing was consumed.
  p.publish(idx);
  auto [tok, cancel] = base::WithCancel(base::Token());
  cancel();
  auto step = (*s)->NextSync(tok, 200ms);
  ASSERT_FALSE(step.has_value());
  EXPECT_TRUE(step.error().SameAs(base::ErrCanceled));
  EXPECT_EQ((*s)->nextIndex(), idx);
}

// A writer far ahead of this host's clock (a TAI offset the reader lacks): every re-anchor finds
// the grain too late again. This used to spin a core for ever without a word; now the re-anchors
// after the first pause and the eleventh ends the step.
// A grain that never completes while its audio is all there: the head names it, so the wait passes,
// and every read of it answers too early. After one grain period and the wait time-out's worth of
// answers the step gives up with a temporary error, which the worker retries by reconnecting.
TEST(SyncSourceReadTest, AGrainThatNeverCompletesIsATemporaryError) {
  struct Case {
    std::string name;
    std::function<void(Pair&, std::uint64_t)> leaveIncomplete;
  };
  const std::vector<Case> cases = {
      {"a writer stopped after the first slice",
       [](Pair& p, std::uint64_t idx) {
         mxl::mxlGrainInfo info{};
         std::uint8_t* payload = nullptr;
         ASSERT_EQ(mxl::mxlFlowWriterOpenGrain(p.vw, idx, &info, &payload), mxl::MXL_STATUS_OK);
         info.flags = 0;
         // One slice of a picture four lines high: the commit makes the grain visible without
         // completing it.
         info.validSlices = 1;
         ASSERT_EQ(mxl::mxlFlowWriterCommitGrain(p.vw, &info), mxl::MXL_STATUS_OK);
       }},
      {"a head moved on before any slice",
       [](Pair& p, std::uint64_t idx) {
         // Changes nothing but the head index in the flow record; the writer has never opened the
         // grain itself.
         testing::patchFlowField(p.domain, kVideoUUID, testing::kHeadIndexOffset, idx);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    auto s = p.open();
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    const std::uint64_t idx = (*s)->nextIndex();
    c.leaveIncomplete(p, idx);
    auto [start, end] = syncAudioInterval(p.videoRate, p.audioRate, idx);
    // The full audio is there, so the picture alone can hold the step up.
    testing::writeSamples(p.aw, end, 2 * (end - start), sampleValue);
    Pauses pauses;
    (*s)->setPause(pauses.fn());
    auto step = (*s)->NextSync(base::Token(), 200ms);
    ASSERT_FALSE(step.has_value());
    // The text names idx, the grain the source started on: the step stayed with it and did not
    // re-anchor to a later one.
    EXPECT_EQ(step.error().Text(),
              fmt::format("read synchronized video: grain {} stays incomplete: mxl: out of "
                          "range (too early)",
                          idx));
    EXPECT_EQ(KindOf(step.error()), ErrorKindTemporary);
    EXPECT_EQ(pauses.count, 4);
  }
}

TEST(SyncSourceReadTest, TooLateGrainsAtEveryReanchorEndInNotResponding) {
  Pair p;
  auto s = p.open();
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  // 100000 grains at 25/1 are 4000 seconds, so the present on this host's clock cannot catch up
  // with the written grains while the test runs.
  const std::uint64_t ahead = (*s)->nextIndex() + 100000;
  for (std::uint64_t k = 0; k < 10; ++k) p.publish(ahead + k);
  Pauses pauses;
  (*s)->setPause(pauses.fn());
  auto step = (*s)->NextSync(base::Token(), 1ms);
  ASSERT_FALSE(step.has_value());
  EXPECT_TRUE(step.error().SameAs(ErrSyncFeedsNotResponding)) << step.error().Text();
  // One pause fewer than with silent feeds: the first re-anchor goes ahead at once, and the later
  // ones pause first.
  EXPECT_EQ(pauses.count, 9);
  for (auto d : pauses.lengths) EXPECT_EQ(d, 5ms);
  // Re-anchoring goes by the host's clock and not by the writer's head, so the index stays short
  // of the written grains.
  EXPECT_LT((*s)->nextIndex(), ahead);
}

// The audio writer is a whole ring ahead of the grain: its samples are gone. The step re-anchors to
// the present instead of returning the same, ever older samples' too-late error; the audio there is
// gone as well, or the grain not yet written, so the step ends as feeds not responding.
TEST(SyncSourceReadTest, AudioGoneReanchorsToThePresent) {
  Pair p;
  auto s = p.open();
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  const std::uint64_t idx = (*s)->nextIndex();
  // The picture is complete and in time, so the audio must be what the step fails on.
  testing::writeGrain(p.vw, idx, 1);
  auto [start, end] = syncAudioInterval(p.videoRate, p.audioRate, idx);
  // The window of 1920 samples ends 40000 samples past the grain's end, about 0.83 s at 48 kHz.
  // The head thereby moves beyond what the ring can still offer for this grain.
  testing::writeSamples(p.aw, end + 40000, 1920, sampleValue);
  Pauses pauses;
  (*s)->setPause(pauses.fn());
  const std::uint64_t before = currentIndex(p.videoRate);
  auto step = (*s)->NextSync(base::Token(), 1ms);
  ASSERT_FALSE(step.has_value());
  EXPECT_TRUE(step.error().SameAs(ErrSyncFeedsNotResponding)) << step.error().Text();
  // A lower bound, because the clock decides whether the grain at the present is found too late or
  // not yet written, and the two need not pause alike.
  EXPECT_GE(pauses.count, 9);
  EXPECT_GE((*s)->nextIndex(), before);
}

// testsrc's click starts on the sample of its flash grain's time stamp: that grain's audio opens with
// it, and the grain before it does not.
TEST(SyncSourceReadTest, TheFlashGrainsAudioOpensWithItsClick) {
  Pair p;
  auto s = p.open();
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  // These must equal Pair's default rates, because the schedule derives the flash grain and the
  // click sample from them.
  const mxl::mxlRational v{25, 1}, a{48000, 1};
  const testsrc::Schedule schedule(v, a);
  const testsrc::TestTone tone(2, 48000, schedule);
  const std::uint64_t first = (*s)->nextIndex();
  // The time stamp is in nanoseconds; dividing gives whole seconds, and adding 1 picks the next
  // one. A first grain at 7.96 s gives second 8, whose flash is still ahead of the source.
  const std::uint64_t second = mxlapi::IndexToTimestamp(v, first) / 1'000'000'000 + 1;
  const std::uint64_t flash = schedule.FlashGrainOfSecond(second);
  // Being strictly later also guarantees that the loop passes through the grain before the flash,
  // which is needed for the comparison.
  ASSERT_GT(flash, first);
  // The source moves one grain at a time, so the grains leading up to the flash have to be
  // published and read as well.
  for (std::uint64_t k = first; k <= flash; ++k) {
    testing::writeGrain(p.vw, k, 1);
    auto [start, end] = syncAudioInterval(p.videoRate, p.audioRate, k);
    mxl::mxlMutableWrappedMultiBufferSlice window{};
    // The window covers exactly this grain's samples, start up to end. The tone is written
    // straight into it, and the commit then makes it available to the reader.
    ASSERT_EQ(mxl::mxlFlowWriterOpenSamples(p.aw, end, end - start, &window), mxl::MXL_STATUS_OK);
    tone.Fill(end, end - start, window);
    ASSERT_EQ(mxl::mxlFlowWriterCommitSamples(p.aw), mxl::MXL_STATUS_OK);
    auto step = readGrain(**s, base::Token(), 200ms);
    ASSERT_TRUE(step.has_value()) << k << ": " << step.error().Text();
    ASSERT_EQ(step->video->Index, k);
    // Earlier grains just carry the source forward; the checks below concern the grain before the
    // flash and the flash itself.
    if (k + 1 < flash) continue;
    const GrainRead& audio = *step;
    for (std::size_t c = 0; c < 2; ++c) {
      const float opening = audio.channels[c].at(0);
      if (k == flash) {
        // The index shows that the interval begins on the click's sample, and the level shows that
        // the click is really there. Both are needed, since a shifted copy could still carry the
        // right index.
        EXPECT_EQ(audio.index, schedule.ClickSampleOfSecond(second));
        EXPECT_EQ(opening, testsrc::kClickLevel) << "channel " << c;
      } else {
        // Before the flash the tone alone sounds, so the opening sample stays within its amplitude
        // on either side of zero.
        EXPECT_LE(std::fabs(opening), testsrc::kToneAmplitude) << "channel " << c;
      }
    }
  }
}

}  // namespace
}  // namespace lumetta::source
