// The factories and readers on real flows in a temporary domain.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "adapter/mxl/audio_factory.hpp"
#include "adapter/mxl/should_retry.hpp"
#include "adapter/mxl/sync_factory.hpp"
#include "adapter/mxl/video_factory.hpp"
#include "mxl_fixture.hpp"
#include "source/mxl_library.hpp"
#include "source/source_error.hpp"
#include "source/sync_source.hpp"

namespace lumetta::adapter::mxl {
namespace {

using namespace std::chrono_literals;
using playback::FeedConfig;
namespace fx = source::testing;

// Encodes both channel and sample index, so a swapped channel or a shifted read shows up as a
// wrong number: channel 1 at index 96480 gives 1096480. Results are whole numbers, and up to
// channel 15 they stay below 2^24, where a float holds every integer exactly, so tests may compare
// with ==.
float sampleValue(std::size_t c, std::uint64_t k) {
  return float(c * 1000000 + k % 1000000);
}

// Member order matters: pub is built from domain.path(), so domain has to be declared first. On
// destruction the order reverses and the publisher goes before the directory it writes to.
struct Domain {
  fx::TempDomain domain;
  fx::Publisher pub{domain.path()};
  FeedConfig feed(const char* uuid) const { return FeedConfig{domain.path(), uuid, true}; }
};

TEST(MxlReadersTest, VideoFramesComeThroughWithTheFlowsFacts) {
  Domain d;
  auto w = d.pub.create(fx::videoDefinition(fx::kVideoUUID, 1920, 1080, 30000, 1001, "Studio 1"));
  VideoFactory f;
  auto r = f.OpenVideo(base::Token(), d.feed(fx::kVideoUUID));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // Uses the same 30000/1001 rate as the flow definition; another rate would give an index far
  // from the present, where the reader starts.
  const std::uint64_t now = source::mxlapi::GetCurrentIndex(::lumetta::mxl::mxlRational{30000, 1001});
  // The reader starts at the present and moves up to the newest grain before each read, so the
  // next grain is written only after the first read: however slowly this runs, the second read
  // has exactly one grain to go to.
  fx::writeGrain(w, now - 1, 0);
  fx::writeGrain(w, now, 1);
  auto first = (*r)->ReadVideo(base::Token());
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  // The index is taken from the grain actually read, not from now + 1, so the check below holds
  // whichever grain the first read returned.
  fx::writeGrain(w, first->Index + 1, 2);
  auto second = (*r)->ReadVideo(base::Token());
  ASSERT_TRUE(second.has_value()) << second.error().Text();
  EXPECT_EQ(second->Index, first->Index + 1);
  EXPECT_EQ(first->Width, 1920u);
  EXPECT_EQ(first->Height, 1080u);
  // 5120 bytes are 16 for every 6 pixels: 1920 / 6 * 16. Size is then one such line times 1080,
  // with nothing added after the picture.
  EXPECT_EQ(first->Stride, 5120u);
  EXPECT_EQ(first->Size, 5120u * 1080);
  EXPECT_EQ(first->Payload.size(), first->Size);
  EXPECT_EQ(first->Label, "Studio 1");
  EXPECT_EQ(first->FrameRateNumerator, 30000);
  EXPECT_EQ(first->FrameRateDenominator, 1001);
  EXPECT_FALSE((*r)->Close());
}

TEST(MxlReadersTest, AVideoFlowWithoutDataBecomesUnavailableAfterTheGap) {
  Domain d;
  d.pub.create(fx::videoDefinition(fx::kVideoUUID, 64, 4, 25, 1));
  VideoFactory f;
  // The single wait is set well under the gap, so it is the 50ms without data that ends ReadVideo,
  // not one 5ms wait. The 50ms in the expected text comes from UnavailableAfter.
  f.ReadTimeout = 5ms;
  f.UnavailableAfter = 50ms;
  auto r = f.OpenVideo(base::Token(), d.feed(fx::kVideoUUID));
  // Opening succeeds although no grain was written; for video, missing data only shows at the
  // read. Audio differs, see the silent case in OpenFailuresAreClassifiedForRetry.
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  auto got = (*r)->ReadVideo(base::Token());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(),
            "read local MXL video: no video data for 50ms: read video: mxl: out of range (too early)");
  EXPECT_EQ(source::KindOf(got.error()), source::ErrorKindUnavailable);
  EXPECT_TRUE(ShouldRetry(got.error()));
}

// Separates failures that waiting cannot cure (a definition without dimensions, the wrong kind of
// flow) from those a producer can end by starting up (no data yet, no such flow). Only the second
// kind may make ShouldRetry true.
TEST(MxlReadersTest, OpenFailuresAreClassifiedForRetry) {
  Domain d;
  d.pub.create(fx::videoDefinition(fx::kVideoUUID, 64, 4, 25, 1));
  d.pub.create(fx::audioDefinition(fx::kAudioUUID, 2, 48000, 1));
  // Replaces the definition after the flow was created, leaving a height but no width, so opening
  // gets as far as validation and fails there.
  fx::replaceDefinition(d.domain, fx::kVideoUUID, R"({"frame_height": 4})");

  auto video = VideoFactory{}.OpenVideo(base::Token(), d.feed(fx::kVideoUUID));
  ASSERT_FALSE(video.has_value());
  EXPECT_EQ(video.error().Text(), "open local MXL video: validate video flow: flow has no video dimensions");
  EXPECT_FALSE(ShouldRetry(video.error()));

  // The same video flow given to the audio factory. It is refused for being discrete, whatever its
  // replaced definition lacks.
  auto asAudio = AudioFactory{}.OpenAudio(base::Token(), d.feed(fx::kVideoUUID));
  ASSERT_FALSE(asAudio.has_value());
  EXPECT_EQ(asAudio.error().Text(), "open local MXL audio: validate audio flow: audio flow is discrete");
  EXPECT_FALSE(ShouldRetry(asAudio.error()));

  // This flow exists and has a valid definition, but no samples were written to it.
  auto silent = AudioFactory{}.OpenAudio(base::Token(), d.feed(fx::kAudioUUID));
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().Text(),
            "open local MXL audio: open audio reader: audio flow has no producer data");
  EXPECT_TRUE(ShouldRetry(silent.error()));

  // No flow was created under this UUID. Only the start of the text is compared; what follows
  // "does not exist in " is left open.
  auto missing = VideoFactory{}.OpenVideo(base::Token(), d.feed(fx::kOtherUUID));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Text().starts_with(
      "open local MXL video: open video reader: mxl: flow not found: flow " + std::string(fx::kOtherUUID) +
      " does not exist in "))
      << missing.error().Text();
  EXPECT_TRUE(ShouldRetry(missing.error()));
}

TEST(MxlReadersTest, AudioBatchesOf10msAtTheFlowsRate) {
  Domain d;
  auto w = d.pub.create(fx::audioDefinition(fx::kAudioUUID, 2, 48000, 1, "Tone"));
  // The index given to writeSamples is the head after the write, one past the last sample. This
  // call fills 95040 to 95999 and gives the flow the producer data that OpenAudio insists on.
  fx::writeSamples(w, 96000, 960, sampleValue);
  auto r = AudioFactory{}.OpenAudio(base::Token(), d.feed(fx::kAudioUUID));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // Written after the open, so these two blocks, 96000 to 96479 and 96480 to 96959, are what the
  // reader has to deliver. At 48000 samples a second, 10 ms are 480 samples.
  fx::writeSamples(w, 96480, 480, sampleValue);
  fx::writeSamples(w, 96960, 480, sampleValue);
  for (std::uint64_t k = 0; k < 2; ++k) {
    auto b = (*r)->ReadAudio(base::Token());
    ASSERT_TRUE(b.has_value()) << b.error().Text();
    EXPECT_EQ(b->Index, 96000 + 480 * k) << "the batches follow the head at open";
    EXPECT_EQ(b->SampleCount, 480u);
    EXPECT_EQ(b->Channels, 2u);
    EXPECT_EQ(b->Label, "Tone");
    EXPECT_EQ(b->SampleRateNumerator, 48000);
    EXPECT_EQ(b->SampleRateDenominator, 1);
    ASSERT_EQ(b->Samples.size(), 2u);
    float v;
    // Each channel has its own byte buffer, so the first float is copied out with memcpy instead
    // of being read through a cast pointer. Channel 1 is checked because its values differ from
    // channel 0: the second batch must start with 1096480.
    std::memcpy(&v, b->Samples[1].data(), sizeof v);
    EXPECT_EQ(v, sampleValue(1, 96000 + 480 * k));
  }
  EXPECT_FALSE((*r)->Close());
}

TEST(MxlReadersTest, SyncPairsThroughTheDefaultOpener) {
  Domain d;
  auto vw = d.pub.create(fx::videoDefinition(fx::kVideoUUID, 64, 4, 25, 1, "V"));
  auto aw = d.pub.create(fx::audioDefinition(fx::kAudioUUID, 2, 48000, 1, "A"));
  // The group opens before either flow has data, unlike AudioFactory, which refuses a silent flow.
  auto r = SyncFactory{}.OpenSync(base::Token(), d.feed(fx::kVideoUUID), d.feed(fx::kAudioUUID));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // Publish a stretch around the present so the first step finds its grain and samples.
  const std::uint64_t now = source::mxlapi::GetCurrentIndex(::lumetta::mxl::mxlRational{25, 1});
  for (std::uint64_t i = now; i < now + 4; ++i) fx::writeGrain(vw, i, 1);
  // One 25 fps grain lasts 48000 / 25 = 1920 samples. The write ends at the end of grain now + 3
  // and reaches back five grains, to the start of grain now - 1, so each grain written above has
  // its audio.
  fx::writeSamples(aw, (now + 4) * 1920, 4 * 1920 + 1920, sampleValue);
  auto step = (*r)->ReadSync(base::Token());
  ASSERT_TRUE(step.has_value()) << step.error().Text();
  // The grain's picture comes with the first 10 ms of its audio; the rest follows without one.
  EXPECT_TRUE(step->HasPicture);
  EXPECT_EQ(step->Audio.SampleCount, 480u);
  // Grain and sample indexes count from the same origin, so a grain's first sample is its index
  // times 1920.
  EXPECT_EQ(step->Audio.Index, step->Video.Index * 1920);
  EXPECT_EQ(step->Audio.SampleRateNumerator, 48000);
  EXPECT_EQ(step->Audio.Label, "A");
  EXPECT_EQ(step->Video.Label, "V");
  const std::uint64_t grainStart = step->Audio.Index;
  // The other three 10 ms pieces of the grain start at +480, +960 and +1440. With the first piece
  // they make up the 1920 samples.
  for (std::uint64_t piece = 1; piece < 4; ++piece) {
    auto more = (*r)->ReadSync(base::Token());
    ASSERT_TRUE(more.has_value()) << more.error().Text();
    EXPECT_FALSE(more->HasPicture);
    EXPECT_EQ(more->Audio.Index, grainStart + piece * 480);
    EXPECT_EQ(more->Audio.SampleCount, 480u);
    EXPECT_EQ(more->Audio.Label, "A");
  }
  // The fifth read crosses into the next grain, so a picture comes again and the audio goes on
  // without a gap.
  auto next = (*r)->ReadSync(base::Token());
  ASSERT_TRUE(next.has_value()) << next.error().Text();
  EXPECT_TRUE(next->HasPicture);
  EXPECT_EQ(next->Audio.Index, grainStart + 1920);
  EXPECT_FALSE((*r)->Close());
}

TEST(MxlReadersTest, SyncOpenErrorsAreWrapped) {
  Domain d;
  d.pub.create(fx::audioDefinition(fx::kAudioUUID, 2, 48000, 1));
  // The audio flow is passed on both sides. It would do as the audio feed, so the error has to
  // come from the video check.
  auto r = SyncFactory{}.OpenSync(base::Token(), d.feed(fx::kAudioUUID), d.feed(fx::kAudioUUID));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "open native MXL sync group: validate video flow: video flow is continuous");
  EXPECT_FALSE(ShouldRetry(r.error()));
}

}  // namespace
}  // namespace lumetta::adapter::mxl
