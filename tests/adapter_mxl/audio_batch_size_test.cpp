/*
 * Checks how a sample rate given as a fraction and a batch duration become a whole number of
 * samples, and which inputs are refused. Both tests walk a table: the first compares counts,
 * rounding and the largest values that fit, the second the exact error text and the shared
 * sentinel behind it. The limits come in pairs across the tables, so a value that passes in one
 * has its nearest failing neighbour in the other.
 */
#include "adapter/mxl/audio_batch_size.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumetta::adapter::mxl {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(AudioBatchSizeTest, SamplesPerBatch) {
  struct Case {
    std::int64_t num, den;
    nanoseconds d;
    std::uint64_t want;
  };
  const std::vector<Case> cases = {
      {48000, 1, 10ms, 480},
      {44100, 1, 10ms, 441},
      {96000, 1, 10ms, 960},
      {1, 1, 10ms, 1},  // below one sample rounds up to one
      {48000, 1, 1ns, 1},
      {48000000, 1001, 10ms, 479},  // 479.52 rounded down
      {48000, 1, 20833ns, 1},       // 0.99998 samples: still one
      {48000, 1, 20834ns, 1},
      {48000, 1, 1s, 48000},
      {1, 18446744073, kMax * 1ns, 1},         // largest denominator that fits
      {kMax, 1, 2s, 18446744073709551614ull},  // the largest quotient that still fits
  };
  for (const auto& c : cases) {
    auto got = audioBatchSize(c.num, c.den, c.d);
    ASSERT_TRUE(got.has_value()) << c.num << "/" << c.den << " " << c.d.count() << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.num << "/" << c.den << " " << c.d.count();
  }
}

TEST(AudioBatchSizeTest, Errors) {
  struct Case {
    std::int64_t num, den;
    nanoseconds d;
    std::string want;
  };
  // Non-positive inputs are named with their values. The denominator limit is where den * 1e9
  // leaves 64 unsigned bits: 18446744073 fits, 18446744074 does not. One nanosecond over 2 s adds
  // about 9.2e9 samples to 2^64-2, which no longer fits.
  const std::vector<Case> cases = {
      {0, 1, 10ms, "invalid audio batch configuration: rate=0/1 duration=10ms"},
      {-48000, 1, 10ms, "invalid audio batch configuration: rate=-48000/1 duration=10ms"},
      {48000, 0, 10ms, "invalid audio batch configuration: rate=48000/0 duration=10ms"},
      {48000, -1, 10ms, "invalid audio batch configuration: rate=48000/-1 duration=10ms"},
      {48000, 1, 0ns, "invalid audio batch configuration: rate=48000/1 duration=0s"},
      {48000, 1, -1500ms, "invalid audio batch configuration: rate=48000/1 duration=-1.5s"},
      {48000, 18446744074, 10ms, "invalid audio batch configuration: denominator overflow"},
      {48000, kMax, 10ms, "invalid audio batch configuration: denominator overflow"},
      {kMax, 1, 2s + 1ns, "invalid audio batch configuration: sample count overflow"},
      {kMax, 1, kMax * 1ns, "invalid audio batch configuration: sample count overflow"},
  };
  for (const auto& c : cases) {
    auto got = audioBatchSize(c.num, c.den, c.d);
    ASSERT_FALSE(got.has_value()) << c.want;
    EXPECT_EQ(got.error().Text(), c.want);
    EXPECT_TRUE(base::Is(got.error(), ErrInvalidAudioBatchConfig)) << c.want;
  }
}

}  // namespace
}  // namespace lumetta::adapter::mxl
