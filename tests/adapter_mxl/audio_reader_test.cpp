/*
 * Exercises the audio reader over a scripted source and a fake clock, so two seconds of missing
 * data pass without real waiting. Tests queue results or set a fallback in the script, call
 * ReadAudio, then look at the log the fake source shares with them. They cover a good read,
 * temporary failures that last too long, an error handed back at once, cancellation during a wait,
 * and closing.
 */
#include "adapter/mxl/audio_reader.hpp"

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "fakes.hpp"

namespace lumetta::adapter::mxl {
namespace {

using namespace std::chrono_literals;
using testing::FakeAudioSource;
using testing::FakeTime;
using testing::Script;
using testing::SourceLog;

// The log and script are shared pointers held by both the rig and the fake source, so a test can
// still count closes after the reader is destroyed. The reader is built last because it takes its
// clock and wait functions from the time member.
struct Rig {
  std::shared_ptr<SourceLog> log = std::make_shared<SourceLog>();
  std::shared_ptr<Script<source::AudioFrame>> script = std::make_shared<Script<source::AudioFrame>>();
  FakeTime time;
  std::unique_ptr<audioReader> reader;

  Rig() {
    reader = std::make_unique<audioReader>(
        std::make_unique<FakeAudioSource>(log, script, 2, source::Rational{48000, 1}), 20ms, 480, 2, 48000, 1,
        2s, time.Now(), time.Wait());
  }
};

base::Error temporaryAudio() {
  return source::NewSourceError("read audio", source::ErrorKindTemporary,
                                base::NewError("mxl: out of range (too early)"));
}

TEST(AudioReaderTest, AddsTheSampleRateAndKeepsTheBuffers) {
  Rig rig;
  // Static storage keeps these bytes alive beyond the frame, which only views them. The pointer
  // comparison below then proves that the reader passes the channel on without copying it.
  static const std::vector<std::uint8_t> left(480 * 4, 0x11);
  // A wrapped channel owned by the frame; the source keeps no copy of it.
  auto joined = std::make_shared<std::vector<std::vector<std::uint8_t>>>();
  joined->push_back(std::vector<std::uint8_t>(480 * 4, 0x22));
  source::AudioFrame f;
  f.Index = 96000;
  f.SampleCount = 480;
  f.Channels = 2;
  f.Label = "tone";
  // The views must be taken before joined is moved away, as the local pointer is null afterwards.
  // The bytes themselves stay where they are, so the second view remains valid while the returned
  // frame holds the owner.
  f.Samples = {source::Bytes(left), source::Bytes((*joined)[0])};
  f.joined = std::move(joined);
  rig.script->results.push_back(std::move(f));

  auto got = rig.reader->ReadAudio(base::Token());
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Index, 96000u);
  EXPECT_EQ(got->SampleCount, 480u);
  EXPECT_EQ(got->Channels, 2u);
  EXPECT_EQ(got->Label, "tone");
  EXPECT_EQ(got->SampleRateNumerator, 48000);
  EXPECT_EQ(got->SampleRateDenominator, 1);
  ASSERT_EQ(got->Samples.size(), 2u);
  EXPECT_EQ(got->Samples[0].data(), left.data());
  ASSERT_EQ(got->Samples[1].size(), 480u * 4);
  EXPECT_EQ(got->Samples[1][0], 0x22);
  EXPECT_EQ(got->Samples[1][480 * 4 - 1], 0x22);
  EXPECT_EQ(rig.log->counts, std::vector<std::uint64_t>{480});
  EXPECT_EQ(rig.log->timeouts, std::vector<base::Duration>{20ms});
}

TEST(AudioReaderTest, TemporaryFailuresForTwoSecondsBecomeUnavailable) {
  Rig rig;
  // A fallback answers when no queued result is left, so the failure can go on for as long as the
  // reader keeps asking.
  rig.script->fallback = [] { return base::Result<source::AudioFrame>(base::Fail(temporaryAudio())); };
  auto got = rig.reader->ReadAudio(base::Token());
  ASSERT_FALSE(got.has_value());
  const auto* se = base::As<source::SourceError>(got.error());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Op, "read local MXL audio");
  EXPECT_EQ(se->Kind, source::ErrorKindUnavailable);
  EXPECT_EQ(got.error().Text(),
            "read local MXL audio: no audio data for 2s: read audio: mxl: out of range (too early)");
  // The count fixes the pace of the retries: one read at the start and 200 more over the 2 s
  // limit, or one per 10 ms.
  EXPECT_EQ(rig.log->reads, 201);
}

// A failure that is already unavailable is neither retried nor wrapped: the same error object
// comes back after a single read.
TEST(AudioReaderTest, KindTwoReturnsAtOnce) {
  Rig rig;
  const base::Error timeout =
      source::NewSourceError("read audio", source::ErrorKindUnavailable, base::NewError("mxl: timeout"));
  rig.script->results.push_back(base::Fail(timeout));
  auto got = rig.reader->ReadAudio(base::Token());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().SameAs(timeout));
  EXPECT_EQ(rig.log->reads, 1);
}

TEST(AudioReaderTest, CancellationDuringTheWaitGivesTheTokensError) {
  Rig rig;
  auto [tok, cancel] = base::WithCancel(base::Token());
  rig.script->fallback = [] { return base::Result<source::AudioFrame>(base::Fail(temporaryAudio())); };
  // The hook cancels from inside the reader's pause between two attempts, after the first read has
  // failed. The result must be the token's own error, not the temporary failure that led to the
  // wait.
  rig.time.onWait = [c = cancel](const base::Token& t) {
    c();
    return t.Err();
  };
  auto got = rig.reader->ReadAudio(tok);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().SameAs(base::ErrCanceled)) << got.error().Text();
}

TEST(AudioReaderTest, ClosesTheSourceOnce) {
  Rig rig;
  // A false value means no error, so a repeated close succeeds quietly. Destroying the reader
  // afterwards must not close the source a third time, and the log still shows one close.
  EXPECT_FALSE(rig.reader->Close());
  EXPECT_FALSE(rig.reader->Close());
  rig.reader.reset();
  EXPECT_EQ(rig.log->closes, 1);
}

}  // namespace
}  // namespace lumetta::adapter::mxl
