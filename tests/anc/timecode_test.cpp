/*
 * Checks the ancillary timecode conversions with fixed tables and with round trips. One path turns
 * user data words into a packed word with DecodeAtc and then into a label with TimecodeAt; the
 * other turns frame counts into labels and back. The tables write plain bytes and let Words add
 * the parity bits. A round trip shows just that two directions agree, so the literal labels are
 * what pin down the values themselves.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "anc/payload.hpp"
#include "anc/timecode.hpp"
#include "words.hpp"

namespace lumetta::anc {
namespace {

using testing::Words;

// An empty want stands for a refusal by either decoding step.
struct AtcCase {
  const char* name;
  std::vector<std::uint16_t> udw;
  FrameRate rate;
  std::optional<Timecode> want;
};

TEST(TimecodeTest, TableOfAtcWords) {
  // The digits sit in the high nibble of every second byte, units before tens, frames first. In
  // the first row 0x50, 0x10 give frame 15; 0x10, 0x30 second 31; 0, 0x20 minute 20; 0, 0x10 hour
  // 10.
  const std::vector<AtcCase> cases = {
      // The real library's run: 10:20:31:15, LTC.
      {"LTC at 25",
       Words({0x50, 0, 0x10, 0, 0x10, 0, 0x30, 0, 0, 0, 0x20, 0, 0, 0, 0x10, 0}),
       {25, 1},
       Timecode{10, 20, 31, 15, false, TimecodeKind::LTC}},
      // DBB1 = 0x01 in b3 of word 1.
      {"VITC1",
       Words({0x58, 0, 0x10, 0, 0x10, 0, 0x30, 0, 0, 0, 0x20, 0, 0, 0, 0x10, 0}),
       {25, 1},
       Timecode{10, 20, 31, 15, false, TimecodeKind::VITC1}},
      // DBB1 = 0x02 in b3 of word 2.
      {"VITC2",
       Words({0x50, 0x08, 0x10, 0, 0x10, 0, 0x30, 0, 0, 0, 0x20, 0, 0, 0, 0x10, 0}),
       {25, 1},
       Timecode{10, 20, 31, 15, false, TimecodeKind::VITC2}},
      // Frame tens 0x4 flag: drop frame; 01:02:03;04.
      {"drop frame at 29.97",
       Words({0x40, 0, 0x40, 0, 0x30, 0, 0x00, 0, 0x20, 0, 0x00, 0, 0x10, 0, 0x00, 0}),
       {30000, 1001},
       Timecode{1, 2, 3, 4, true, TimecodeKind::LTC}},
      // 50 fps: frame pair 12, second of the pair (bit 59): frame 25.
      {"50 fps second of a pair",
       Words({0x20, 0, 0x10, 0, 0x00, 0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x80, 0}),
       {50, 1},
       Timecode{0, 0, 0, 25, false, TimecodeKind::LTC}},
      {"50 fps first of a pair",
       Words({0x20, 0, 0x10, 0, 0x00, 0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x00, 0}),
       {50, 1},
       Timecode{0, 0, 0, 24, false, TimecodeKind::LTC}},
      // 59.94 fps: the mark is bit 27 (word 7, b7); pair 29 second frame = 59.
      {"59.94 fps drop frame pair",
       Words({0x90, 0, 0x60, 0, 0x10, 0, 0x80, 0, 0x10, 0, 0, 0, 0, 0, 0, 0}),
       {60000, 1001},
       Timecode{0, 1, 1, 59, true, TimecodeKind::LTC}},
      {"frame digit beyond the rate",
       Words({0x90, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       {25, 1},
       std::nullopt},
      {"units digit above 9",
       Words({0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       {25, 1},
       std::nullopt},
      {"hours 24", Words({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0x20, 0}), {25, 1}, std::nullopt},
      {"fifteen words", Words({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), {25, 1}, std::nullopt},
  };
  for (const AtcCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto word = DecodeAtc(c.udw);
    const auto tc = word ? TimecodeAt(*word, c.rate) : std::nullopt;
    // Fatal, because the comparison below dereferences tc.
    ASSERT_EQ(tc.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(*tc, *c.want) << FormatTimecode(*tc);
    }
  }
}

TEST(TimecodeTest, EncodeDecodeRoundTripsAtEveryRate) {
  const FrameRate rates[] = {{24000, 1001}, {24, 1}, {25, 1},       {30000, 1001},
                             {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
  for (FrameRate rate : rates) {
    SCOPED_TRACE(rate.Numerator);
    const bool df = DropFrameRate(rate);
    // 1799 and 1800 lie on either side of the first minute at 29.97, 17982 frames are ten minutes
    // there and 107892 an hour. 2000001 still fits a day at 24 fps, which has 24 * 86400 = 2073600
    // frames.
    for (std::int64_t f : {0LL, 1LL, 17LL, 1799LL, 1800LL, 17982LL, 107892LL, 2000001LL}) {
      const Timecode tc = TimecodeOfFrame(f, rate, df);
      // Both directions need the rate: at 50 fps frame 25 travels as pair 12 plus a mark.
      const auto word = DecodeAtc(EncodeAtc(AtcWordFor(tc, rate)));
      ASSERT_TRUE(word);
      const auto back = TimecodeAt(*word, rate);
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, tc) << FormatTimecode(tc);
    }
  }
}

TEST(TimecodeTest, FrameCountsRoundTripOverAWholeDay) {
  const FrameRate rates[] = {{25, 1}, {30000, 1001}, {60000, 1001}};
  for (FrameRate rate : rates) {
    SCOPED_TRACE(rate.Numerator);
    const bool df = DropFrameRate(rate);
    // The last label's index plus one is the length of the day, 2160000 frames at 25 fps.
    const std::int64_t day = FrameOfDay({23, 59, 59, NominalFps(rate) - 1, df}, rate).value() + 1;
    for (std::int64_t f = 0; f < day; ++f) {
      const Timecode tc = TimecodeOfFrame(f, rate, df);
      const auto back = FrameOfDay(tc, rate);
      // Fatal, so that a broken conversion stops at its first frame instead of reporting millions.
      ASSERT_TRUE(back) << FormatTimecode(tc);
      ASSERT_EQ(*back, f) << FormatTimecode(tc);
    }
    // One frame past the end wraps to midnight.
    EXPECT_EQ(TimecodeOfFrame(day, rate, df), (Timecode{0, 0, 0, 0, df}));
  }
}

TEST(TimecodeTest, DropFrameLabels) {
  const FrameRate ntsc{30000, 1001};
  // 00:00:59;29 is followed by 00:01:00;02; the tenth minute keeps its first labels.
  EXPECT_EQ(TimecodeOfFrame(1799, ntsc, true), (Timecode{0, 0, 59, 29, true}));
  EXPECT_EQ(TimecodeOfFrame(1800, ntsc, true), (Timecode{0, 1, 0, 2, true}));
  // Ten minutes hold 10 * 1800 labels less two in nine of the minutes: 18000 - 18 = 17982.
  EXPECT_EQ(TimecodeOfFrame(17982, ntsc, true), (Timecode{0, 10, 0, 0, true}));
  // Labels ;00 and ;01 of minute 1 do not exist, so they have no frame index.
  EXPECT_FALSE(FrameOfDay({0, 1, 0, 1, true}, ntsc));
  EXPECT_TRUE(FrameOfDay({0, 10, 0, 1, true}, ntsc));
  // 59.94: four labels dropped.
  EXPECT_EQ(TimecodeOfFrame(3599, {60000, 1001}, true), (Timecode{0, 0, 59, 59, true}));
  EXPECT_EQ(TimecodeOfFrame(3600, {60000, 1001}, true), (Timecode{0, 1, 0, 4, true}));
  // A day is 144 blocks of 17982 frames, 2589408, and indexes start at 0.
  EXPECT_EQ(FrameOfDay({24 - 1, 59, 59, 29, true}, ntsc), 2589407);
}

TEST(TimecodeTest, Formatting) {
  EXPECT_EQ(FormatTimecode({10, 20, 31, 15, false}), "10:20:31:15");
  EXPECT_EQ(FormatTimecode({1, 2, 3, 4, true}), "01:02:03;04");
}

TEST(TimecodeTest, NominalFpsRoundsToNearestForAnyRateAFlowGives) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Halves round up, so 3/2 gives 2. A rate that is not positive, has a zero denominator or rounds
  // to more than an int holds gives 0. The kMax rows would overflow if half the denominator were
  // simply added to the numerator.
  const std::pair<FrameRate, int> cases[] = {
      {{30000, 1001}, 30},
      {{24000, 1001}, 24},
      {{60000, 1001}, 60},
      {{50, 1}, 50},
      {{3, 2}, 2},
      {{4, 3}, 1},
      {{5, 3}, 2},
      {{1, 3}, 0},
      {{0, 1}, 0},
      {{-25, 1}, 0},
      {{25, 0}, 0},
      {{kMax, kMax}, 1},
      {{kMax, kMax - 1}, 1},
      {{kMax, 2}, 0},
      {{kMax, 1}, 0},
      {{2'147'483'647, 1}, 2'147'483'647},
      {{2'147'483'648, 1}, 0},
  };
  for (const auto& [rate, fps] : cases) {
    EXPECT_EQ(NominalFps(rate), fps) << rate.Numerator << "/" << rate.Denominator;
  }
}

}  // namespace
}  // namespace lumetta::anc
