/*
 * Opens MXL audio flows and reads batches from them, using flows that a publisher writes into a
 * temporary domain. A typical test writes samples, opens a source at the flow's head, writes more
 * and then reads, because a source starts with what is committed after it was opened. Each
 * sample's value follows from its channel and index, so a batch taken from the wrong place shows
 * in its content. Around that, the tests follow nextIndex(), which must move on after a successful
 * read and stay put after most failures, and check that closing or a failed open releases what was
 * held.
 */
#include "source/audio_source.hpp"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mxl_fixture.hpp"
#include "source/mxl_library.hpp"
#include "source_checks.hpp"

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
using testing::writeSamples;

// Channel c of a frame holds samples first, first + 1, ... .
void expectSamples(const AudioFrame& f, std::uint64_t first) {
  // Asserted before the loop, which indexes Samples by channel.
  ASSERT_EQ(f.Samples.size(), f.Channels);
  for (std::size_t c = 0; c < f.Channels; ++c) {
    // The views hold bytes, so a batch of 480 samples is 1920 bytes per channel.
    ASSERT_EQ(f.Samples[c].size(), f.SampleCount * sizeof(float)) << "channel " << c;
    for (std::uint64_t i = 0; i < f.SampleCount; ++i) {
      float v;
      // Copied out because a byte view need not be aligned for a float.
      std::memcpy(&v, f.Samples[c].data() + i * sizeof(float), sizeof v);
      ASSERT_EQ(v, sampleValue(c, first + i)) << "channel " << c << " sample " << i;
    }
  }
}

// A domain with one float audio flow and its writer. The member order matters: the publisher is
// built from the domain's path, so the domain has to come first, and it is destroyed last.
struct AudioFlow {
  TempDomain domain;
  Publisher pub{domain.path()};
  mxl::mxlFlowWriter w;
  // Samples per channel in the ring, taken from the created flow. Tests that wrap or overrun the
  // ring compute their positions from it instead of assuming a size.
  std::uint32_t ringLength;

  explicit AudioFlow(int channels = 2, std::int64_t num = 48000, std::int64_t den = 1) {
    w = pub.create(audioDefinition(kAudioUUID, channels, num, den, "Tone A"));
    ringLength = pub.lastConfig().continuous.bufferLength;
  }
  // The index names the end of the window: write(96000, 480) commits samples 95520 to 95999, and
  // write(96480, 480) continues right after them.
  void write(std::uint64_t index, std::size_t count) { writeSamples(w, index, count, sampleValue); }
};

TEST(AudioSourceOpenTest, EachFailingStepReportsItselfAndLeavesNothingOpen) {
  // One way for an open to fail: the damage done to a good flow, the flow asked for, and the
  // expected step, kind and full text. "{domain}" in the text stands for the temporary path, which
  // differs per run.
  struct Case {
    std::string name;
    // May be empty, when the flow is to stay unwritten; calling an empty std::function would
    // throw.
    std::function<void(AudioFlow&)> setup;
    std::string uuid;
    std::string op;
    ErrorKind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"flow not in the domain", [](AudioFlow& f) { f.write(48000, 480); }, kOtherUUID, "open audio reader",
       ErrorKindUnavailable,
       "open audio reader: mxl: flow not found: flow 0a5bd1d4-69a4-4f0f-b4a5-44e6d1b43a11 does not exist in "
       "{domain}; flows there: b3bb5be7-9fe9-4324-a5bb-4c70e1084449 (\"Tone A\", audio/float32)"},
      {"a video flow opened as audio",
       [](AudioFlow& f) { f.pub.create(videoDefinition(kVideoUUID, 64, 4, 25, 1)); }, kVideoUUID,
       "validate audio flow", ErrorKindInvalid, "validate audio flow: audio flow is discrete"},
      {"a flow never written",
       {},
       kAudioUUID,
       "open audio reader",
       ErrorKindUnavailable,
       "open audio reader: audio flow has no producer data"},
      {"rate 48000/0",
       [](AudioFlow& f) {
         // A valid flow is created and written first, and then a single field is overwritten, so
         // the value under test is the one thing wrong with it.
         f.write(48000, 480);
         testing::patchFlowField<std::int64_t>(f.domain, kAudioUUID, testing::kRateDenominatorOffset, 0);
       },
       kAudioUUID, "validate audio flow", ErrorKindInvalid,
       "validate audio flow: invalid audio rate: 48000/0"},
      {"negative rate",
       [](AudioFlow& f) {
         f.write(48000, 480);
         testing::patchFlowField<std::int64_t>(f.domain, kAudioUUID, testing::kRateNumeratorOffset, -48000);
       },
       kAudioUUID, "validate audio flow", ErrorKindInvalid,
       "validate audio flow: invalid audio rate: -48000/1"},
      // Our library refuses a channel-less ring when the reader is created, before the info is read.
      {"no channels",
       [](AudioFlow& f) {
         f.write(48000, 480);
         testing::patchFlowField<std::uint32_t>(f.domain, kAudioUUID, testing::kChannelCountOffset, 0);
       },
       kAudioUUID, "open audio reader", ErrorKindUnavailable,
       "open audio reader: mxl: unknown error: "
       "{domain}/b3bb5be7-9fe9-4324-a5bb-4c70e1084449.mxl-flow/channels: "
       "the flow record names 0 channels of 19456 samples; a ring needs 1 channel and 2 samples"},
      {"64-bit samples",
       [](AudioFlow& f) {
         std::string def = audioDefinition(kOtherUUID, 2, 48000, 1, "Wide");
         // The 15 is the length of the text being replaced, quotes, colon and space included.
         def.replace(def.find("\"bit_depth\": 32"), 15, "\"bit_depth\": 64");
         mxl::mxlFlowWriter w = f.pub.create(def);
         mxl::mxlMutableWrappedMultiBufferSlice slices{};
         // Writes through the library directly, as writeSamples produces 32-bit values. The slices
         // stay unfilled: the open is refused for the sample width, whatever the content.
         ASSERT_EQ(mxl::mxlFlowWriterOpenSamples(w, 48000, 480, &slices), mxl::MXL_STATUS_OK);
         ASSERT_EQ(mxl::mxlFlowWriterCommitSamples(w), mxl::MXL_STATUS_OK);
       },
       kOtherUUID, "validate audio flow", ErrorKindInvalid,
       "validate audio flow: audio samples are 8 bytes wide (64-bit), not 32-bit float"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioFlow flow;
    if (c.setup) c.setup(flow);
    // Taken after the setup, so what the publisher itself holds is in both counts and a difference
    // can come only from the open.
    const Held before = heldIn(flow.domain);
    auto s = OpenAudio(flow.domain.path(), c.uuid);
    ASSERT_FALSE(s.has_value());
    expectSourceError(s.error(), c.op, c.kind);
    EXPECT_EQ(s.error().Text(), testing::inDomain(c.text, flow.domain.path()));
    EXPECT_EQ(heldIn(flow.domain), before);
  }
}

// Fails at the first step, before any flow is looked up, and the reported operation says so.
TEST(AudioSourceOpenTest, AMissingDomainHasNoInstance) {
  auto s = OpenAudio("/nonexistent/lumetta-domain", kAudioUUID);
  ASSERT_FALSE(s.has_value());
  expectSourceError(s.error(), "new MXL instance", ErrorKindUnavailable);
}

// Calls the validation directly with hand-made records, which reaches combinations that no
// published flow here has. The order of the checks is part of the result: the last row has neither
// channels nor a valid rate, and the channels are reported.
TEST(AudioSourceOpenTest, FlowInfoChecks) {
  // Fills the part of the record that belongs to the format. For the other formats the count lands
  // in bytes shared with the channel count, so the row with the unspecified format shows that
  // these bytes are not taken for 2 channels.
  auto infoOf = [](std::uint32_t format, std::uint32_t channels, std::int64_t num, std::int64_t den) {
    mxl::mxlFlowInfo info{};
    info.config.common.format = format;
    info.config.common.grainRate = {num, den};
    if (format == mxl::MXL_DATA_FORMAT_AUDIO) {
      info.config.continuous.channelCount = channels;
    } else {
      info.config.discrete.sliceSizes[0] = channels;  // shares the bytes of the channel count
    }
    return info;
  };
  struct Case {
    mxl::mxlFlowInfo info;
    std::string want;  // empty: valid
  };
  const std::vector<Case> cases = {
      {infoOf(mxl::MXL_DATA_FORMAT_AUDIO, 2, 48000, 1), ""},
      {infoOf(mxl::MXL_DATA_FORMAT_VIDEO, 2, 48000, 1), "validate audio flow: audio flow is discrete"},
      {infoOf(mxl::MXL_DATA_FORMAT_DATA, 2, 48000, 1), "validate audio flow: audio flow is discrete"},
      {infoOf(mxl::MXL_DATA_FORMAT_AUDIO, 0, 48000, 1), "validate audio flow: audio flow has no channels"},
      {infoOf(mxl::MXL_DATA_FORMAT_UNSPECIFIED, 2, 48000, 1),
       "validate audio flow: audio flow has no channels"},
      {infoOf(mxl::MXL_DATA_FORMAT_AUDIO, 2, 48000, 0), "validate audio flow: invalid audio rate: 48000/0"},
      {infoOf(mxl::MXL_DATA_FORMAT_AUDIO, 2, 0, 1), "validate audio flow: invalid audio rate: 0/1"},
      {infoOf(mxl::MXL_DATA_FORMAT_AUDIO, 2, 48000, -1), "validate audio flow: invalid audio rate: 48000/-1"},
      {infoOf(mxl::MXL_DATA_FORMAT_AUDIO, 0, 48000, 0), "validate audio flow: audio flow has no channels"},
  };
  for (const auto& c : cases) {
    base::Error err = validateAudioFlowInfo(c.info);
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Text();
      continue;
    }
    ASSERT_TRUE(err) << c.want;
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_EQ(KindOf(err), ErrorKindInvalid);
  }
}

TEST(AudioSourceOpenTest, OpensAtTheHeadWithTheFlowsFacts) {
  AudioFlow flow(3);
  flow.write(96000, 4800);
  const Held before = heldIn(flow.domain);
  auto s = OpenAudio(flow.domain.path(), kAudioUUID);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ((*s)->Channels(), 3u);
  EXPECT_EQ((*s)->Rate(), (Rational{48000, 1}));
  // Before the first read this is the head itself, as the batch size is not known yet. A first
  // read of 480 then covers samples 96000 to 96479.
  EXPECT_EQ((*s)->nextIndex(), 96000u);
  // Makes sure that the count notices an open reader; without this the equality after Close()
  // would prove nothing.
  EXPECT_GT(heldIn(flow.domain).mappings, before.mappings);
  EXPECT_FALSE((*s)->Close());
  EXPECT_EQ(heldIn(flow.domain), before);
}

// The label is a nicety: a definition that cannot be read or decoded leaves it empty.
TEST(AudioSourceOpenTest, AnUnreadableDefinitionLeavesTheLabelEmpty) {
  // An array, text that is no JSON, and a label that is not a string. The fourth is readable: its
  // key is accepted despite the capital letter.
  for (const char* text : {"[]", "not json", R"({"label": 7})", R"({"Label": "Tone B"})"}) {
    SCOPED_TRACE(text);
    AudioFlow flow;
    flow.write(96000, 480);
    testing::replaceDefinition(flow.domain, kAudioUUID, text);
    auto s = OpenAudio(flow.domain.path(), kAudioUUID);
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    // The samples written before the open are not delivered, so the read needs a batch committed
    // after it.
    flow.write(96480, 480);
    auto f = (*s)->ReadAudioOnceCtx(base::Token(), 480, 0ns);
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    EXPECT_EQ(f->Label, std::string(text).find("Tone B") != std::string::npos ? "Tone B" : "");
  }
}

TEST(AudioSourceReadTest, ConsecutiveBatchesAreAdjacentAndViewedInPlace) {
  AudioFlow flow;
  // All five windows lie within one turn of the ring.
  const std::uint64_t head = 5 * std::uint64_t(flow.ringLength) + 1000;
  flow.write(head, 960);
  auto s = OpenAudio(flow.domain.path(), kAudioUUID);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  std::uint64_t expectFirst = head;  // the first batch follows the head at open
  // Each turn commits one batch and reads it back, so the source is always exactly at the writer's
  // head.
  for (int k = 0; k < 5; ++k) {
    // A window names its end, the library's convention.
    flow.write(expectFirst + 480, 480);
    auto f = (*s)->ReadAudioOnceCtx(base::Token(), 480, 0ns);
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    EXPECT_EQ(f->Index, expectFirst) << "the batch's first sample";
    EXPECT_EQ(f->SampleCount, 480u);
    EXPECT_EQ(f->Channels, 2u);
    EXPECT_EQ(f->Label, "Tone A");
    // The views then point into the ring itself, so their bytes last only until the writer comes
    // round to them again.
    EXPECT_EQ(f->joined, nullptr);  // nothing wrapped: no copy
    expectSamples(*f, expectFirst);
    expectFirst += 480;
    // For the first batch: samples head to head + 479 are delivered, and the next window ends at
    // head + 960.
    EXPECT_EQ((*s)->nextIndex(), expectFirst + 480) << "the next window ends one batch on";
  }
}

// The second batch covers 3L - 240 to 3L + 239, so 240 samples lie at the end of the ring and 240
// at its start. They have to be joined into one run in that order, in memory of the frame's own.
TEST(AudioSourceReadTest, ABatchThatWrapsJoinsBothFragmentsInOrder) {
  AudioFlow flow;
  const std::uint64_t L = flow.ringLength;
  ASSERT_GT(L, 1000u);
  // The first read ends 240 samples before the ring's end, the second crosses it.
  const std::uint64_t head = 3 * L - 720;
  flow.write(head, 2400);
  auto s = OpenAudio(flow.domain.path(), kAudioUUID);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  flow.write(head + 480, 480);
  flow.write(head + 960, 480);

  auto a = (*s)->ReadAudioOnceCtx(base::Token(), 480, 0ns);
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  EXPECT_EQ(a->joined, nullptr);
  expectSamples(*a, head);

  auto b = (*s)->ReadAudioOnceCtx(base::Token(), 480, 0ns);
  ASSERT_TRUE(b.has_value()) << b.error().Text();
  EXPECT_EQ(b->Index, head + 480);
  ASSERT_NE(b->joined, nullptr);
  expectSamples(*b, head + 480);
  // The joined bytes belong to the frame: a copy stays valid after the original is gone.
  AudioFrame copy = *b;
  b.value() = AudioFrame{};
  expectSamples(copy, head + 480);
}

// The first read uses up what was committed, so the second asks for samples 96480 to 96959, which
// do not exist yet. The failure is temporary and the position stays, so a later try gets the same
// window and no sample is skipped.
TEST(AudioSourceReadTest, TooEarlyKeepsTheIndex) {
  AudioFlow flow;
  flow.write(96000, 480);
  auto s = OpenAudio(flow.domain.path(), kAudioUUID);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  flow.write(96480, 480);
  ASSERT_TRUE((*s)->ReadAudioOnceCtx(base::Token(), 480, 0ns).has_value());
  const std::uint64_t idx = (*s)->nextIndex();
  auto f = (*s)->ReadAudioOnceCtx(base::Token(), 480, 1ms);
  ASSERT_FALSE(f.has_value());
  expectSourceError(f.error(), "read audio", ErrorKindTemporary);
  EXPECT_TRUE(mxlapi::IsStatus(f.error(), mxlapi::TooEarly));
  EXPECT_EQ((*s)->nextIndex(), idx);
}

// A writer that stalls but stays alive: the reader gives up on it and opens again. The new reader
// must not deliver what the old one did (the flow's last samples before the head), only what the
// writer commits after the open.
TEST(AudioSourceReadTest, AReopenDeliversOnlySamplesCommittedAfterIt) {
  // The three rows differ in how far the old reader got, yet expect the same first sample: the new
  // reader goes by the flow's head at its own open, 96960, not by what was read before.
  struct Case {
    std::string name;
    std::uint64_t firstReadEnd;  // the old reader's first batch ends here, 0: it read nothing
    std::uint64_t expectFirst;   // the new reader's first sample
  };
  const std::vector<Case> cases = {
      {"the old reader was at the head", 96960, 96960},
      {"the old reader was a batch behind", 96480, 96960},
      {"the old reader read nothing", 0, 96960},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioFlow flow;
    flow.write(96000, 480);
    auto old = OpenAudio(flow.domain.path(), kAudioUUID);
    ASSERT_TRUE(old.has_value()) << old.error().Text();
    flow.write(96480, 480);
    flow.write(96960, 480);
    if (c.firstReadEnd != 0) {
      // Reads batch by batch up to the given end: 96480 means one batch, 96960 two.
      for (std::uint64_t end = 96480; end <= c.firstReadEnd; end += 480) {
        auto f = (*old)->ReadAudioOnceCtx(base::Token(), 480, 0ns);
        ASSERT_TRUE(f.has_value()) << f.error().Text();
        EXPECT_EQ(f->Index, end - 480);
      }
    }
    EXPECT_FALSE((*old)->Close());

    // The writer stalls: the new reader has nothing to deliver, however often it asks.
    auto s = OpenAudio(flow.domain.path(), kAudioUUID);
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    // Asked more than once because a failed read must not move the position back to samples that
    // are still in the ring.
    for (int k = 0; k < 3; ++k) {
      auto f = (*s)->ReadAudioOnceCtx(base::Token(), 480, 0ns);
      ASSERT_FALSE(f.has_value()) << "delivered " << f->Index << " after the stall";
      EXPECT_TRUE(mxlapi::IsStatus(f.error(), mxlapi::TooEarly)) << f.error().Text();
    }
    // It comes back: the new reader starts with the first sample committed after its open.
    flow.write(97440, 480);
    auto f = (*s)->ReadAudioOnceCtx(base::Token(), 480, 0ns);
    ASSERT_TRUE(f.has_value()) << f.error().Text();
    EXPECT_EQ(f->Index, c.expectFirst);
    expectSamples(*f, c.expectFirst);
  }
}

// The source waits at 96000 while the writer goes four rings further, so the window it wants has
// been overwritten. The read fails once with TooLate and moves the position to the new head.
TEST(AudioSourceReadTest, TooLateSkipsToTheHead) {
  AudioFlow flow;
  flow.write(96000, 480);
  auto s = OpenAudio(flow.domain.path(), kAudioUUID);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  const std::uint64_t newHead = 96000 + 4 * flow.ringLength;
  flow.write(newHead - flow.ringLength / 2 + 480, 480);
  flow.write(newHead, 4800);
  auto f = (*s)->ReadAudioOnceCtx(base::Token(), 480, 0ns);
  ASSERT_FALSE(f.has_value());
  expectSourceError(f.error(), "read audio", ErrorKindTemporary);
  EXPECT_TRUE(mxlapi::IsStatus(f.error(), mxlapi::TooLate)) << f.error().Text();
  EXPECT_EQ((*s)->nextIndex(), newHead);
  auto next = (*s)->ReadAudioOnceCtx(base::Token(), 480, 0ns);
  ASSERT_TRUE(next.has_value()) << next.error().Text();
  // After the skip the window ends at the head, so the batch is already committed and can be read
  // at once. This differs from a fresh open, where the first batch begins at the head.
  EXPECT_EQ(next->Index, newHead - 480);
  expectSamples(*next, newHead - 480);
}

TEST(AudioSourceReadTest, AnEmptyBatchIsRefused) {
  AudioFlow flow;
  flow.write(96000, 480);
  auto s = OpenAudio(flow.domain.path(), kAudioUUID);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  // Zero and the largest 64-bit count. Added to the position, the latter would wrap round: 96000
  // plus it gives 95999, an end before the start. Both are refused without moving the position,
  // and the kind is not Temporary.
  for (std::uint64_t count : {std::uint64_t{0}, ~std::uint64_t{0}}) {
    auto f = (*s)->ReadAudioOnceCtx(base::Token(), count, 0ns);
    ASSERT_FALSE(f.has_value());
    expectSourceError(f.error(), "read audio", ErrorKindUnavailable);
    EXPECT_EQ(f.error().Text(), "read audio: mxl: invalid argument");
    EXPECT_EQ((*s)->nextIndex(), 96000u);
  }
}

// Nothing was committed after the open, so a read that went ahead would report TooEarly. Getting
// ErrCanceled instead shows that the cancelled token takes precedence, and the position does not
// move.
TEST(AudioSourceReadTest, ACancelledTokenReadsNothing) {
  AudioFlow flow;
  flow.write(96000, 480);
  auto s = OpenAudio(flow.domain.path(), kAudioUUID);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  auto [tok, cancel] = base::WithCancel(base::Token());
  cancel();
  auto f = (*s)->ReadAudioOnceCtx(tok, 480, 0ns);
  ASSERT_FALSE(f.has_value());
  EXPECT_TRUE(f.error().SameAs(base::ErrCanceled));
  EXPECT_EQ((*s)->nextIndex(), 96000u);
}

TEST(AudioSourceReadTest, AFrameFromFragmentsBuildsEveryChannel) {
  // Three channels laid out as the library does, 8 samples a channel ring.
  std::vector<std::uint8_t> ring(3 * 8 * 4);
  // Each byte holds its own position in the ring, so a wrong offset or order is visible in the
  // result.
  for (std::size_t i = 0; i < ring.size(); ++i) ring[i] = static_cast<std::uint8_t>(i);
  mxlapi::Samples s{};
  s.Slices.base.fragments[0] = {ring.data() + 6 * 4, 2 * 4};  // slots 6..7
  s.Slices.base.fragments[1] = {ring.data(), 3 * 4};          // slots 0..2
  // The fragments describe channel 0; channel c lies c times 32 bytes further on in both.
  s.Slices.stride = 8 * 4;
  s.Slices.count = 2;  // the library delivers two of the three channels
  AudioFrame f = audioFrameOf(s, 100, 5, 3, "x");
  ASSERT_EQ(f.Samples.size(), 3u);
  for (std::size_t c = 0; c < 2; ++c) {
    // For channel 1 these are bytes 56 to 63 followed by bytes 32 to 43: 20 bytes, the five
    // samples of the batch.
    std::vector<std::uint8_t> want(ring.begin() + c * 32 + 24, ring.begin() + c * 32 + 32);
    want.insert(want.end(), ring.begin() + c * 32, ring.begin() + c * 32 + 12);
    EXPECT_EQ(std::vector<std::uint8_t>(f.Samples[c].begin(), f.Samples[c].end()), want) << c;
  }
  // A channel that was asked for but not delivered gets an empty view, so nothing is read past the
  // delivered ones, while Channels still says 3.
  EXPECT_TRUE(f.Samples[2].empty());
  EXPECT_EQ(f.Index, 100u);
  EXPECT_EQ(f.SampleCount, 5u);
  EXPECT_EQ(f.Channels, 3u);

  s.Slices.base.fragments[1] = {ring.data(), 0};  // not wrapped: viewed in place
  AudioFrame g = audioFrameOf(s, 100, 2, 3, "x");
  // Channel 1 starts at byte 32 and slot 6 lies 24 bytes into it. The pointer into the ring itself
  // proves that nothing was copied.
  EXPECT_EQ(g.Samples[1].data(), ring.data() + 32 + 24);
  EXPECT_EQ(g.Samples[1].size(), 8u);
  EXPECT_EQ(g.joined, nullptr);
}

}  // namespace
}  // namespace lumetta::source
