// Holding a synchronized picture back to its sound: the decision alone, and the draw-time estimate.
#include "app/loop/picture_hold.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;

// The expected hold is the smallest of three limits, never below zero: the time until the sound is
// due less toScreen, the period less busy and a 4 ms margin, and maxHold. In the bridge case the
// sound leaves 60 - 25 = 35 ms and the period leaves 40 - 10 - 4 = 26 ms, so the hold is 26 ms. A
// sound due at or before the moment the draw lands gives zero rather than a negative wait.
TEST(PictureHold, WaitsForTheSoundLessTheDrawWithinItsBounds) {
  const base::SteadyTime now{10s};
  struct Case {
    std::string name;
    std::optional<base::SteadyTime> soundDue;
    // toScreen is weighed against the sound and busy against the period; they differ when the
    // present runs apart from the loop, as in the case with 30 ms and 6 ms.
    base::Duration toScreen, busy, period, maxHold;
    base::Duration hold;
  };
  const std::vector<Case> cases = {
      {"no sound known: independent playback is never held", std::nullopt, 10ms, 5ms, 1s, 120ms, 0ms},
      {"sound due later: held by the difference less the way to the screen", now + 50ms, 10ms, 5ms, 1s, 120ms,
       40ms},
      {"sound due exactly when the draw lands", now + 10ms, 10ms, 5ms, 1s, 120ms, 0ms},
      {"sound due sooner than the draw takes", now + 4ms, 10ms, 5ms, 1s, 120ms, 0ms},
      {"sound already heard", now - 30ms, 10ms, 5ms, 1s, 120ms, 0ms},
      {"sound far off: held no longer than the bound", now + 900ms, 10ms, 5ms, 1s, 120ms, 120ms},
      {"back at the bridge in time: 40 ms less the loop's 10 ms and the 4 ms margin", now + 60ms, 25ms, 10ms,
       40ms, 120ms, 26ms},
      {"the present runs apart: only the loop's own work counts against the period", now + 60ms, 30ms, 6ms,
       20ms, 120ms, 10ms},
      {"a period shorter than the loop's work and margin never holds", now + 60ms, 18ms, 18ms, 20ms, 120ms,
       0ms},
      {"an unknown period never holds", now + 60ms, 10ms, 5ms, 0ms, 120ms, 0ms},
      {"a bound of zero never holds", now + 50ms, 10ms, 5ms, 1s, 0ms, 0ms},
      {"a negative bound never holds", now + 50ms, 0ms, 0ms, 1s, -5ms, 0ms},
      {"nothing measured yet: the whole difference", now + 30ms, 0ms, 0ms, 1s, 120ms, 30ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pictureHold(c.soundDue, now, c.toScreen, c.busy, c.period, c.maxHold), c.hold);
  }
}

TEST(FramePeriod, OneFrameOfTheRate) {
  struct Case {
    std::int64_t num, den;
    base::Duration period;
  };
  // The period is den/num seconds cut down to whole nanoseconds, so 30000/1001 gives 33366666 ns.
  // A zero or negative part gives zero, which pictureHold takes as an unknown period and does not
  // hold for. The 5000 s that 1/5000 would give is capped at 1000 s, and a huge rate rounds down
  // to zero.
  for (const Case& c : std::vector<Case>{{25, 1, 40ms},
                                         {50, 1, 20ms},
                                         {30000, 1001, 33'366'666ns},
                                         {0, 1, 0ns},
                                         {25, 0, 0ns},
                                         {-25, 1, 0ns},
                                         {1, 5000, 1000s},
                                         {INT64_MAX, 1, 0ns}}) {
    SCOPED_TRACE(fmt::format("{}/{}", c.num, c.den));
    EXPECT_EQ(framePeriod(c.num, c.den), c.period);
  }
}

TEST(DurationEstimate, StartsAtTheFirstDrawThenMovesAQuarterOfTheWay) {
  struct Case {
    std::string name;
    std::vector<base::Duration> draws;
    base::Duration value;
  };
  // Each later draw adds a quarter of its distance from the estimate: 20 + (40 - 20) / 4 = 25 ms,
  // then 25 + (5 - 25) / 4 = 20 ms.
  const std::vector<Case> cases = {
      {"nothing drawn", {}, 0ms},
      {"the first draw sets it", {20ms}, 20ms},
      {"a longer draw moves it a quarter", {20ms, 40ms}, 25ms},
      {"a shorter one too", {20ms, 40ms, 5ms}, 20ms},
      {"a negative time is ignored", {20ms, -8ms}, 20ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    durationEstimate e;
    for (base::Duration d : c.draws) e.Observe(d);
    EXPECT_EQ(e.Value(), c.value);
  }
}

}  // namespace
}  // namespace lumetta::app
