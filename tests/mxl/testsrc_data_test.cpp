// The test source's data flow: what each grain carries decodes to the grain's own time code, a
// caption pair with text and AFD 8, and the faults do what their options say.
#include <gtest/gtest.h>

#include <vector>

#include "anc/grain_decode.hpp"
#include "data_grain.hpp"
#include "mxl/time.hpp"
#include "options.hpp"

namespace lumetta::testsrc {
namespace {

// Builds the payload of single data grains, decodes it again and compares the result with the time
// code computed for the same rate and index. Decode is the path shared by the grain tests, with or
// without faults, and each call stands alone, so indices can be taken in any order. The last test
// leaves grains aside and checks how command lines parse, down to the exact error texts.
constexpr std::uint64_t kNsPerSecond = 1'000'000'000;

anc::DecodedGrain Decode(const mxl::mxlRational& rate, std::uint64_t index, const DataFaults& faults = {}) {
  auto bytes = DataGrainPayload(rate, index, faults);
  // The zero tail makes the decoder find the end of the packets itself. A payload above 4096 bytes
  // would be cut here.
  bytes.resize(4096, 0);  // as it sits in the grain
  return anc::DecodeGrain(bytes, {rate.numerator, rate.denominator});
}

TEST(TestSourceDataTest, EveryGrainDecodesWhole) {
  const mxl::mxlRational rates[] = {{25, 1}, {30000, 1001}, {50, 1}, {60000, 1001}};
  for (const auto& rate : rates) {
    SCOPED_TRACE(rate.numerator);
    // 1,800,000,000 s falls at 08:00:00 of its day, so the 120 grains, under five seconds at each
    // rate, stay clear of midnight, where the frame of the day starts over and the +1 check would
    // fail.
    const std::uint64_t first = mxl::mxlTimestampToIndex(&rate, 1'800'000'000ULL * kNsPerSecond);
    std::optional<std::int64_t> previous;
    for (std::uint64_t i = first; i < first + 120; ++i) {
      const anc::DecodedGrain g = Decode(rate, i);
      ASSERT_FALSE(g.Damage) << anc::DamageText(*g.Damage);
      ASSERT_TRUE(g.ContentProblem.empty()) << g.ContentProblem;
      EXPECT_EQ(g.Packets, 3u);
      EXPECT_TRUE(g.CaptionsPresent);
      EXPECT_TRUE(g.CaptionData);
      EXPECT_TRUE(g.CaptionServiceActive);
      // ASSERT rather than EXPECT, since the lines after it dereference the optional.
      ASSERT_TRUE(g.Afd);
      EXPECT_EQ(g.Afd->Code, 8);
      EXPECT_TRUE(g.Afd->Wide);
      ASSERT_TRUE(g.Timecode);
      EXPECT_EQ(*g.Timecode, GrainTimecode(rate, i));
      // Only the two 1001 rates use drop-frame numbering.
      EXPECT_EQ(g.Timecode->DropFrame, rate.denominator == 1001);
      // One frame further each grain.
      const auto frame = anc::FrameOfDay(*g.Timecode, {rate.numerator, rate.denominator});
      ASSERT_TRUE(frame);
      if (previous) {
        EXPECT_EQ(*frame, *previous + 1) << anc::FormatTimecode(*g.Timecode);
      }
      previous = frame;
    }
  }
}

TEST(TestSourceDataTest, TheTimeCodeIsTheGrainsTimeOfDay) {
  const mxl::mxlRational rate{25, 1};
  // 10:20:31 TAI on some day, plus 15 grains.
  const std::uint64_t ts = (20'000ULL * 86'400 + 10 * 3600 + 20 * 60 + 31) * kNsPerSecond;
  const std::uint64_t index = mxl::mxlTimestampToIndex(&rate, ts) + 15;
  EXPECT_EQ(anc::FormatTimecode(GrainTimecode(rate, index)), "10:20:31:15");
  EXPECT_EQ(anc::FormatTimecode(GrainTimecode(rate, index + 25 * 60)), "10:21:31:15");
  const mxl::mxlRational ntsc{30000, 1001};
  const std::uint64_t day = 20'000ULL * 86'400 * kNsPerSecond;
  std::uint64_t midnight = mxl::mxlTimestampToIndex(&ntsc, day);
  // At 30000/1001 midnight need not fall on a grain boundary; this steps to the first grain that
  // starts at or after it.
  if (mxl::mxlIndexToTimestamp(&ntsc, midnight) < day) ++midnight;
  EXPECT_EQ(anc::FormatTimecode(GrainTimecode(ntsc, midnight)), "00:00:00;00");
  // 1800 grains are one minute of 30-frame counting, and drop-frame numbering skips labels ;00 and
  // ;01 there, hence ;02.
  EXPECT_EQ(anc::FormatTimecode(GrainTimecode(ntsc, midnight + 1800)), "00:01:00;02");
}

TEST(TestSourceDataTest, FaultsChangeWhatTheGrainsCarry) {
  const mxl::mxlRational rate{25, 1};
  const std::uint64_t at = 40'000'000'000;
  // DataFaults is filled by position: time code stop, time code jump, captions off, each a grain
  // index from which the fault applies.
  const DataFaults stop{at, std::nullopt, std::nullopt};
  EXPECT_EQ(*Decode(rate, at - 1, stop).Timecode, GrainTimecode(rate, at - 1));
  // The time code freezes at the value of grain at, whichever later grain is read.
  EXPECT_EQ(*Decode(rate, at + 10, stop).Timecode, GrainTimecode(rate, at));
  const DataFaults jump{std::nullopt, at, std::nullopt};
  anc::Timecode later = GrainTimecode(rate, at + 3);
  // The jump adds one hour and leaves minutes, seconds and frames running; the modulo covers hour
  // 23.
  later.Hours = (later.Hours + 1) % 24;
  EXPECT_EQ(*Decode(rate, at + 3, jump).Timecode, later);
  EXPECT_EQ(*Decode(rate, at - 1, jump).Timecode, GrainTimecode(rate, at - 1));
  const DataFaults quiet{std::nullopt, std::nullopt, at};
  EXPECT_TRUE(Decode(rate, at - 1, quiet).CaptionData);
  const anc::DecodedGrain q = Decode(rate, at, quiet);
  // The caption packet is still sent; only its data goes away.
  EXPECT_TRUE(q.CaptionsPresent);
  EXPECT_FALSE(q.CaptionData);
}

TEST(TestSourceDataTest, Options) {
  auto d = ParseOptions({"--domain", "d"});
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->data);
  EXPECT_EQ(d->dataUuid, kDefaultDataUuid);
  // Mixes "--name value" with "--name=value", since both forms must parse.
  auto o = ParseOptions({"--domain", "d", "--data", "--data-uuid", "5fbec3b1-1b0f-417d-9059-8b94a47197ed",
                         "--timecode-stop", "3", "--timecode-jump=4", "--no-captions", "5"});
  ASSERT_TRUE(o) << o.error().Text();
  EXPECT_TRUE(o->data);
  EXPECT_EQ(o->dataUuid, "5fbec3b1-1b0f-417d-9059-8b94a47197ed");
  // These options count seconds, whereas DataFaults takes grain indices.
  EXPECT_EQ(o->timecodeStopFrom, 3u);
  EXPECT_EQ(o->timecodeJumpFrom, 4u);
  EXPECT_EQ(o->noCaptionsFrom, 5u);
  struct Bad {
    std::vector<std::string> args;
    std::string text;
  };
  // Every row names a domain, so the fault described by its text is the one reported. The texts
  // are compared whole, and rewording a message means changing it here too.
  const std::vector<Bad> bad = {
      {{"--domain", "d", "--timecode-stop", "3"},
       "--timecode-stop, --timecode-jump and --no-captions need --data"},
      {{"--domain", "d", "--data", "--data-uuid", kDefaultVideoUuid},
       "--data-uuid must differ from the video and audio flow ids"},
      {{"--domain", "d", "--data", "--data-uuid", "nope"},
       "invalid value \"nope\" for --data-uuid: not a UUID"},
      {{"--domain", "d", "--data=1"}, "--data takes no value"},
      {{"--domain", "d", "--data", "--no-captions", "x"},
       "invalid value \"x\" for --no-captions: want a whole number of seconds"},
  };
  for (const Bad& b : bad) {
    auto r = ParseOptions(b.args);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().Text(), b.text);
  }
}

}  // namespace
}  // namespace lumetta::testsrc
