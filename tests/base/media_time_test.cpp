// The index-to-time conversion the MXL library and the latency figures share, against
// hand-computed values.
#include "base/media_time.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumetta::base {
namespace {

std::string text(const std::optional<__int128>& v) {
  if (!v) return "none";
  const bool negative = *v < 0;
  unsigned __int128 m = negative ? -static_cast<unsigned __int128>(*v) : static_cast<unsigned __int128>(*v);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  return negative ? "-" + digits : digits;
}

TEST(IndexToNanoseconds, RoundsToNearestExactlyAndRefusesWhatItCannotPlace) {
  constexpr std::uint64_t kMaxIndex = std::numeric_limits<std::uint64_t>::max();
  constexpr std::int64_t kMaxRate = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::uint64_t index;
    std::int64_t num, den;
    std::optional<__int128> want;
  };
  const std::vector<Case> cases = {
      {0, 30000, 1001, 0},
      {1, 30000, 1001, 33'366'667},  // 33 366 666.7
      {2, 30000, 1001, 66'733'333},  // 66 733 333.3
      {3, 30000, 1001, 100'100'000},
      {1, 60000, 1001, 16'683'333},
      {2, 24000, 1001, 83'416'667},
      {1, 48000, 1, 20'833},
      {3, 48000, 1, 62'500},
      {48000, 48000, 1, 1'000'000'000},
      {1, 25, 1, 40'000'000},
      {1, 2'000'000'000, 1, 1},  // exactly half a nanosecond: halves go up
      {1, 3, 1, 333'333'333},
      {2, 3, 1, 666'666'667},
      {1, -25, 1, -40'000'000},  // a negative rate floors
      // Past 64 bits is still exact; the callers decide what fits their types.
      {kMaxIndex, 1, 1, static_cast<__int128>(kMaxIndex) * 1'000'000'000},
      {0, 0, 1, std::nullopt},
      {1, 0, 1, std::nullopt},
      {1, 50, 0, std::nullopt},
      {kMaxIndex, 1, kMaxRate, std::nullopt},  // beyond 128 bits
      {std::uint64_t{1} << 40, 1, std::int64_t{1} << 60, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(IndexToNanoseconds(c.index, c.num, c.den)), text(c.want))
        << "index " << c.index << " at " << c.num << "/" << c.den;
  }
}

}  // namespace
}  // namespace lumetta::base
