// Index and time conversions against hand-computed values.
#include <gtest/gtest.h>

#include "mxl/time.hpp"
#include "mxl/uuid.hpp"

namespace lumetta::mxl {
namespace {

// One expected conversion: `rate` is grains or samples per second as a fraction, `timestamp` is in
// nanoseconds.
struct ToIndexCase {
  mxlRational rate;
  std::uint64_t timestamp;
  std::uint64_t index;
};

TEST(TimeTest, TimestampToIndexRoundsToNearestTiesUp) {
  // The cases sit on both sides of each rounding edge. At 25/1 a grain lasts 40 ms, so 59'999'999
  // ns still belongs to index 1 and 60'000'000 ns, exactly 1.5 grains, goes up to 2. The
  // present-day timestamps test the width of the arithmetic: 1.7e18 times 48000 is far beyond 64
  // bits, so a plain 64-bit product would wrap.
  const ToIndexCase cases[] = {
      {{25, 1}, 0, 0},
      {{25, 1}, 19'999'999, 0},  // just under half a grain
      {{25, 1}, 20'000'000, 1},  // exactly half a grain: ties go up
      {{25, 1}, 40'000'000, 1},
      {{25, 1}, 59'999'999, 1},
      {{25, 1}, 60'000'000, 2},
      {{30000, 1001}, 16'683'333, 0},  // half a grain is 16 683 333.3 ns
      {{30000, 1001}, 16'683'334, 1},
      {{30000, 1001}, 33'366'667, 1},
      {{48000, 1}, 10'416, 0},  // half a sample is 10 416.7 ns
      {{48000, 1}, 10'417, 1},
      {{48000, 1}, 1'000'000'000, 48'000},
      {{48000, 1}, 1'700'000'000'123'456'789, 81'600'000'005'926},
      {{30000, 1001}, 1'700'000'000'123'456'789, 50'949'050'953},
      {{50, 1}, 1'700'000'000'123'456'789, 85'000'000'006},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mxlTimestampToIndex(&c.rate, c.timestamp), c.index)
        << c.rate.numerator << "/" << c.rate.denominator << " at " << c.timestamp;
  }
}

struct ToTimestampCase {
  mxlRational rate;
  std::uint64_t index;
  std::uint64_t timestamp;
};

TEST(TimeTest, IndexToTimestampRoundsToNearest) {
  // A grain at 30000/1001 lasts 33 366 666.67 ns, so index 1 rounds up, index 2 (66 733 333.33)
  // rounds down and index 3 is exact. Adding up rounded grain lengths would give 100 100 001 for
  // index 3, which is why each index must be converted on its own.
  const ToTimestampCase cases[] = {
      {{30000, 1001}, 0, 0},           {{30000, 1001}, 1, 33'366'667}, {{30000, 1001}, 2, 66'733'333},
      {{30000, 1001}, 3, 100'100'000}, {{60000, 1001}, 1, 16'683'333}, {{24000, 1001}, 2, 83'416'667},
      {{48000, 1}, 1, 20'833},         {{48000, 1}, 3, 62'500},        {{48000, 1}, 48'000, 1'000'000'000},
      {{25, 1}, 1, 40'000'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mxlIndexToTimestamp(&c.rate, c.index), c.timestamp)
        << c.rate.numerator << "/" << c.rate.denominator << " index " << c.index;
  }
}

TEST(TimeTest, ConversionsAreInverseForUsableRates) {
  const mxlRational rates[] = {{30000, 1001}, {60000, 1001}, {24000, 1001}, {48000, 1}, {25, 1}, {44100, 1}};
  for (const auto& r : rates) {
    // The present-day index and its successor check that precision holds for large indices, not
    // just near zero.
    const std::uint64_t today = mxlTimestampToIndex(&r, 1'700'000'000'123'456'789ULL);
    for (std::uint64_t i :
         std::initializer_list<std::uint64_t>{0, 1, 2, 999, 1001, 123'456'789, today, today + 1}) {
      // Rounding to a whole nanosecond moves a timestamp by at most half a nanosecond, far less
      // than half a period at these rates, so rounding to the nearest index finds the same one
      // again.
      EXPECT_EQ(mxlTimestampToIndex(&r, mxlIndexToTimestamp(&r, i)), i)
          << r.numerator << "/" << r.denominator;
    }
  }
}

TEST(TimeTest, UnusableRatesGiveTheUndefinedIndex) {
  const mxlRational zeroNum{0, 1}, zeroDen{48000, 0}, zeroBoth{0, 0};
  for (const auto* r : {&zeroNum, &zeroDen, &zeroBoth}) {
    EXPECT_EQ(mxlTimestampToIndex(r, 1'000'000), MXL_UNDEFINED_INDEX);
    EXPECT_EQ(mxlGetCurrentIndex(r), MXL_UNDEFINED_INDEX);
    EXPECT_EQ(mxlGetNsUntilIndex(10, r), MXL_UNDEFINED_INDEX);
    EXPECT_EQ(mxlIndexToTimestamp(r, 5), MXL_UNDEFINED_INDEX);
    EXPECT_EQ(mxlIndexToTimestamp(r, 0), 0u);  // index 0 is time 0 at any rate
  }
  // A missing rate is refused before the index is looked at: index 0 gives time 0 with a zero
  // rate, but not with a null one.
  EXPECT_EQ(mxlTimestampToIndex(nullptr, 0), MXL_UNDEFINED_INDEX);
  EXPECT_EQ(mxlIndexToTimestamp(nullptr, 0), MXL_UNDEFINED_INDEX);
  EXPECT_EQ(mxlGetCurrentIndex(nullptr), MXL_UNDEFINED_INDEX);
  EXPECT_EQ(mxlGetNsUntilIndex(0, nullptr), MXL_UNDEFINED_INDEX);
}

TEST(TimeTest, IndexToTimestampOverflowGivesUndefinedInsteadOfWrapping) {
  // One grain lasts INT64_MAX seconds here, so the largest index gives about 1.7e47 ns, too large
  // even for a 128-bit intermediate.
  const mxlRational huge{1, INT64_MAX};
  EXPECT_EQ(mxlIndexToTimestamp(&huge, UINT64_MAX), MXL_UNDEFINED_INDEX);
}

TEST(TimeTest, CurrentIndexFollowsTheTaiClock) {
  const mxlRational r{50, 1};
  // The clock can't be stopped, so the current index is bracketed between two conversions of the
  // same clock; equality is allowed because all three may fall in one 20 ms grain.
  const std::uint64_t before = mxlTimestampToIndex(&r, mxlGetTime());
  const std::uint64_t now = mxlGetCurrentIndex(&r);
  const std::uint64_t after = mxlTimestampToIndex(&r, mxlGetTime());
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
  EXPECT_GT(now, 50ULL * 3600 * 24 * 365 * 50);  // well past 2020
}

TEST(TimeTest, NsUntilIndexIsZeroForThePastAndPositiveForTheFuture) {
  const mxlRational r{25, 1};
  const std::uint64_t now = mxlGetCurrentIndex(&r);
  // The difference is unsigned, so a target 400 ms in the past must be clamped to 0 instead of
  // wrapping.
  EXPECT_EQ(mxlGetNsUntilIndex(now - 10, &r), 0u);
  const std::uint64_t ns = mxlGetNsUntilIndex(now + 25, &r);
  // `now` is rounded to the nearest grain, so the real time lies up to 20 ms to either side of it
  // and the target 980 to 1020 ms ahead. The lower bound leaves another 80 ms for the time between
  // the two calls.
  EXPECT_GT(ns, 900'000'000u);
  EXPECT_LE(ns, 1'020'000'000u);
}

TEST(UuidTest, ParsesTheAcceptedSpellingsToOneCanonicalText) {
  const char* canonical = "5fbec3b1-1b0f-417d-9059-8b94a47197ed";
  // Case, enclosing braces and the position of hyphens don't matter, as the last spelling shows;
  // the text given back is lower case with the usual grouping.
  for (const char* text : {"5fbec3b1-1b0f-417d-9059-8b94a47197ed", "5FBEC3B1-1B0F-417D-9059-8B94A47197ED",
                           "{5fbec3b1-1b0f-417d-9059-8b94a47197ed}", "5fbec3b11b0f417d90598b94a47197ed",
                           "5fbe-c3b11b0f417d9059-8b94a4-7197ed"}) {
    auto u = Uuid::Parse(text);
    ASSERT_TRUE(u) << text;
    EXPECT_EQ(u->Text(), canonical);
  }
  auto u = Uuid::Parse(canonical);
  // Bytes are stored in the order of the text, first pair of digits first.
  EXPECT_EQ(u->bytes[0], 0x5f);
  EXPECT_EQ(u->bytes[15], 0xed);
}

TEST(UuidTest, RejectsWrongLengthsAndCharacters) {
  // The near misses have 31 and 33 digits, a letter outside the hex range, a brace that is never
  // closed, and spaces in place of hyphens.
  for (const char* text : {"", "5fbec3b1", "5fbec3b1-1b0f-417d-9059-8b94a47197e",
                           "5fbec3b1-1b0f-417d-9059-8b94a47197edd", "5fbec3b1-1b0f-417d-9059-8b94a47197eg",
                           "{5fbec3b1-1b0f-417d-9059-8b94a47197ed", "5fbec3b1 1b0f 417d 9059 8b94a47197ed"}) {
    EXPECT_FALSE(Uuid::Parse(text)) << text;
  }
}

}  // namespace
}  // namespace lumetta::mxl
