/*
 * Drives DataTracker with made-up grains and checks its time code, caption and damage state. Add
 * takes a grain with its index and arrival time; Tick moves time on without a grain; both return
 * the alarms that started or ended. All times are passed in by the tests, so nothing sleeps and
 * limits can be checked to the millisecond.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "anc/data_tracker.hpp"

namespace lumetta::anc {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

// At this rate a grain lasts 40ms and a day has 25 * 86400 = 2160000 frames, which the step time
// and the midnight case below rely on.
constexpr FrameRate k25{25, 1};

DecodedGrain WithTimecode(std::int64_t frame) {
  DecodedGrain g;
  g.Timecode = TimecodeOfFrame(frame, k25, false);
  g.Packets = 1;
  return g;
}

// Captions are present either way; data tells real captions from packets holding only nulls.
DecodedGrain WithCaptions(bool data) {
  DecodedGrain g;
  g.CaptionsPresent = true;
  g.CaptionData = data;
  return g;
}

// One step: a grain (its time code frame, or none) at an index, and the alarms expected after it.
struct Step {
  // No value means a grain without time code. The index is the grain's own, so a gap between two
  // steps stands for grains the reader missed.
  std::optional<std::int64_t> frame;
  std::uint64_t index;
  bool stopped, jump, running;
};

struct TimecodeCase {
  const char* name;
  std::vector<Step> steps;
};

TEST(DataTrackerTest, TableOfTimecodeSequences) {
  // The time code should advance by as many frames as the index does: 100 at index 1 and 104 at
  // index 5 both moved by 4, so that is running. Any other change is a jump. An unchanged value
  // becomes stopped once the index is two past the first sighting, whether or not the grain
  // between was seen. The first grain has nothing to compare with, so it raises nothing.
  const std::vector<TimecodeCase> cases = {
      {"running",
       {{100, 1, false, false, false}, {101, 2, false, false, true}, {102, 3, false, false, true}}},
      {"one repeat is not yet stopped", {{100, 1, false, false, false}, {100, 2, false, false, false}}},
      {"stopped after two grain periods",
       {{100, 1, false, false, false},
        {100, 2, false, false, false},
        {100, 3, true, false, false},
        {100, 4, true, false, false}}},
      {"running again ends stopped",
       {{100, 1, false, false, false},
        {100, 2, false, false, false},
        {100, 3, true, false, false},
        {101, 4, false, false, true}}},
      {"a jump", {{100, 1, false, false, false}, {101, 2, false, false, true}, {500, 3, false, true, false}}},
      {"a step back is a jump", {{100, 1, false, false, false}, {99, 2, false, true, false}}},
      {"grains missed by the reader are not a jump",
       {{100, 1, false, false, false}, {104, 5, false, false, true}}},
      {"wraps at midnight", {{25 * 86400 - 1, 1, false, false, false}, {0, 2, false, false, true}}},
      {"time code gone clears stopped",
       {{100, 1, false, false, false},
        {100, 2, false, false, false},
        {100, 3, true, false, false},
        {std::nullopt, 4, false, false, false}}},
      {"a skipped grain while stopped", {{100, 1, false, false, false}, {100, 3, true, false, false}}},
  };
  for (const TimecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tracker for each case, so no alarm or last time code carries over.
    DataTracker t(k25);
    Time at{};
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.index);
      at += 40ms;
      t.Add(s.frame ? WithTimecode(*s.frame) : DecodedGrain{}, s.index, at);
      EXPECT_EQ(t.State().TimecodeStopped, s.stopped);
      EXPECT_EQ(t.State().TimecodeJump, s.jump);
      EXPECT_EQ(t.State().TimecodeRunning, s.running);
      EXPECT_EQ(t.State().Timecode.has_value(), s.frame.has_value());
    }
  }
}

TEST(DataTrackerTest, JumpAlarmEndsAfterItsTimeAndChangesAreReported) {
  DataTracker t(k25);
  Time at{};
  t.Add(WithTimecode(10), 1, at);
  auto changes = t.Add(WithTimecode(900), 2, at + 40ms);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].Alarm, DataAlarm::TimecodeJump);
  EXPECT_TRUE(changes[0].Started);
  // The jump was seen at at + 40ms, so its time runs from there. One millisecond early nothing
  // changes; at exactly kJumpShown the alarm ends, by Tick alone.
  EXPECT_TRUE(t.Tick(at + 40ms + kJumpShown - 1ms).empty());
  changes = t.Tick(at + 40ms + kJumpShown);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_FALSE(changes[0].Started);
  EXPECT_FALSE(t.State().TimecodeJump);
}

TEST(DataTrackerTest, CaptionsLostAfterTwoSecondsWithoutData) {
  DataTracker t(k25);
  Time at{};
  // No captions at all: never an alarm.
  t.Add(DecodedGrain{}, 1, at);
  // Loss needs captions to have been seen first, so even 10 seconds without any report nothing.
  EXPECT_TRUE(t.Tick(at + 10s).empty());
  t.Add(WithCaptions(true), 2, at);
  EXPECT_TRUE(t.State().CaptionData);
  // Captions packets that carry only nulls are no data.
  t.Add(WithCaptions(false), 3, at + 1s);
  // One second after the last data the null packet neither raises the alarm nor clears
  // CaptionData.
  EXPECT_FALSE(t.State().CaptionsLost);
  EXPECT_TRUE(t.State().CaptionData);
  // The limit counts from the data at at, not from the null packet a second later. If nulls
  // restarted it, this Tick would come too early.
  auto changes = t.Tick(at + kCaptionsLostAfter);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].Alarm, DataAlarm::CaptionsLost);
  EXPECT_TRUE(changes[0].Started);
  EXPECT_TRUE(t.State().CaptionsLost);
  // New data ends the alarm in Add itself, without waiting for a Tick.
  changes = t.Add(WithCaptions(true), 4, at + 3s);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_FALSE(changes[0].Started);
  EXPECT_FALSE(t.State().CaptionsLost);
}

TEST(DataTrackerTest, CountsDamagedGrainsAndKeepsTheLastReason) {
  DataTracker t(k25);
  DecodedGrain bad;
  bad.Damage = PayloadDamage{DamageReason::CountMismatch, 0};
  t.Add(bad, 1, Time{});
  t.Add(DecodedGrain{}, 2, Time{});
  bad.Damage = PayloadDamage{DamageReason::BadChecksum, 2};
  t.Add(bad, 3, Time{});
  // The good grain in between raises Grains only; it does not clear LastDamage. Packet index 2 is
  // counted from zero and shown as packet 3.
  EXPECT_EQ(t.State().Grains, 3u);
  EXPECT_EQ(t.State().DamagedGrains, 2u);
  EXPECT_EQ(t.State().LastDamage, "bad checksum (packet 3)");
}

}  // namespace
}  // namespace lumetta::anc
