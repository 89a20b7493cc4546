// When the test source publishes a grain: at its own time stamp, never while the rounded current
// index already names it half a grain early.
#include <gtest/gtest.h>

#include "mxl/time.hpp"
#include "writer_loops.hpp"

namespace lumetta::testsrc {
namespace {

TEST(GrainDueAt, TheNewestGrainWhoseTimeHasCome) {
  const mxl::mxlRational pal{25, 1}, ntsc{30000, 1001}, fifty{50, 1};
  const struct {
    mxl::mxlRational rate;
    std::uint64_t tai;
    std::uint64_t want;
  } cases[] = {
      {pal, 0, 0},
      {pal, 39'999'999, 0},
      {pal, 40'000'000, 1},
      {pal, 59'999'999, 1},  // the current index already says 2 here
      {pal, 60'000'000, 1},  // ... and here
      {pal, 79'999'999, 1},
      {pal, 80'000'000, 2},
      {fifty, 1'000'000'000'000, 50'000},
      {fifty, 1'000'000'010'000, 50'000},
      {fifty, 1'000'000'019'999, 50'000},
      {ntsc, 33'366'666, 0},  // grain 1 is at 33 366 667 ns (rounded)
      {ntsc, 33'366'667, 1},
      {ntsc, 50'049'999, 1},
      {ntsc, 100'099'999, 2},
      {ntsc, 100'100'000, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate.numerator << "/" << c.rate.denominator << " at " << c.tai);
    EXPECT_EQ(GrainDueAt(c.rate, c.tai), c.want);
  }
  EXPECT_EQ(GrainDueAt({0, 1}, 1'000'000), mxl::MXL_UNDEFINED_INDEX);
}

TEST(PublishTimeOf, IsTheGrainsTimeStampAndTheGrainIsDueThen) {
  for (const mxl::mxlRational rate : {mxl::mxlRational{25, 1}, mxl::mxlRational{30000, 1001},
                                      mxl::mxlRational{60000, 1001}, mxl::mxlRational{50, 1}}) {
    // Indices of today's TAI time, where the products are large.
    const std::uint64_t today = mxl::mxlTimestampToIndex(&rate, 1'798'000'000'000'000'000);
    for (std::uint64_t i :
         {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{1001}, today, today + 1, today + 7}) {
      SCOPED_TRACE(::testing::Message() << rate.numerator << "/" << rate.denominator << " grain " << i);
      const std::uint64_t at = PublishTimeOf(rate, i);
      EXPECT_EQ(at, mxl::mxlIndexToTimestamp(&rate, i));
      EXPECT_EQ(GrainDueAt(rate, at), i);
      EXPECT_EQ(GrainDueAt(rate, at - 1), i - 1);
    }
  }
}

TEST(WaitForGrain, ALoopThatWokeLateWritesThePresentGrainAndCountsTheSkippedOnesLate) {
  const mxl::mxlRational rate{50, 1};
  const std::atomic<bool> running{false};
  LoopStats stats;
  const std::uint64_t before = GrainDueAt(rate, mxl::mxlGetTime());
  const std::uint64_t next = before - 5;  // five grains' time went by unwritten
  const std::optional<std::uint64_t> due = WaitForGrain(rate, next, running, stats);
  const std::uint64_t after = GrainDueAt(rate, mxl::mxlGetTime());
  ASSERT_TRUE(due);
  EXPECT_GE(*due, before);
  EXPECT_LE(*due, after);
  EXPECT_EQ(stats.late.load(), *due - next);
}

TEST(WaitForGrain, GivesNothingOnceStopped) {
  const mxl::mxlRational rate{50, 1};
  const std::atomic<bool> stop{true};
  LoopStats stats;
  // A grain an hour away: only the stop request can end the wait.
  const std::uint64_t later = GrainDueAt(rate, mxl::mxlGetTime()) + 50 * 3600;
  EXPECT_FALSE(WaitForGrain(rate, later, stop, stats));
  EXPECT_EQ(stats.late.load(), 0u);
}

}  // namespace
}  // namespace lumetta::testsrc
