/*
 * Keeps the latest state of a data flow and reports alarms only when they change. Add records the
 * grain, judges its time code against the previous one by grain index, then judges the alarms that
 * depend on elapsed time; Tick does only the last part. Both compare the alarms with a copy of the
 * state taken on entry.
 */
#include "anc/data_tracker.hpp"

namespace lumetta::anc {
namespace {

// Frames in a day of labels at this rate, so a count that wraps at midnight still runs.
std::int64_t FramesPerDay(FrameRate rate, bool dropFrame) {
  const Timecode last{23, 59, 59, NominalFps(rate) - 1, dropFrame};
  // Frames count from 0, hence the + 1; if the label gives no frame the result is 1, which keeps
  // the modulo below valid.
  return FrameOfDay(last, rate).value_or(0) + 1;
}

}  // namespace

std::string_view DataAlarmName(DataAlarm alarm) {
  switch (alarm) {
    case DataAlarm::TimecodeStopped:
      return "timecode stopped";
    case DataAlarm::TimecodeJump:
      return "timecode jump";
    case DataAlarm::CaptionsLost:
      return "captions lost";
  }
  return "data alarm";
}

std::vector<DataAlarmChange> DataTracker::Add(const DecodedGrain& grain, std::uint64_t index,
                                              std::chrono::steady_clock::time_point at) {
  const DataState before = state_;
  ++state_.Grains;
  if (grain.Damage) {
    ++state_.DamagedGrains;
    state_.LastDamage = DamageText(*grain.Damage);
  }
  if (!grain.ContentProblem.empty()) state_.LastContentProblem = grain.ContentProblem;
  state_.PacketsByKind = grain.PacketsByKind;
  state_.Packets = grain.Packets;
  state_.Afd = grain.Afd;
  state_.CaptionsPresent = grain.CaptionsPresent;
  if (grain.CaptionData) captionDataAt_ = at;
  // Has to come before judgeTime, which reads the jumpAt_ set here; otherwise a new jump would not
  // show in this call's changes.
  judgeTimecode(grain, index, at);
  judgeTime(at);
  return changesSince(before);
}

std::vector<DataAlarmChange> DataTracker::Tick(std::chrono::steady_clock::time_point at) {
  const DataState before = state_;
  // A stopped time code is counted in grains, so Tick leaves that alarm alone.
  judgeTime(at);
  return changesSince(before);
}

void DataTracker::judgeTimecode(const DecodedGrain& grain, std::uint64_t index,
                                std::chrono::steady_clock::time_point at) {
  state_.Timecode = grain.Timecode;
  const auto frame = grain.Timecode ? FrameOfDay(*grain.Timecode, rate_) : std::nullopt;
  if (!frame) {
    // Forgetting the last frame lets the next time code start afresh instead of counting as a
    // jump.
    lastFrame_.reset();
    state_.TimecodeRunning = false;
    state_.TimecodeStopped = false;
    return;
  }
  // A repeated or lower index is not judged, but its time code still becomes the new reference.
  if (lastFrame_ && index > lastIndex_) {
    const std::int64_t perDay = FramesPerDay(rate_, grain.Timecode->DropFrame);
    const std::int64_t grains =
        static_cast<std::int64_t>(std::min<std::uint64_t>(index - lastIndex_, perDay));
    // Skipped grains are allowed for: frame 100 followed three grains later expects 103. The
    // modulo takes the day's last frame to 0.
    const std::int64_t expected = (*lastFrame_ + grains) % perDay;
    if (*frame == *lastFrame_) {
      state_.TimecodeRunning = false;
      // If the code last changed at grain 100, the same code at 101 is not yet stopped, but at 102
      // it is.
      state_.TimecodeStopped = static_cast<std::int64_t>(index - changedIndex_) >= kStoppedAfterGrains;
    } else {
      changedIndex_ = index;
      state_.TimecodeStopped = false;
      state_.TimecodeRunning = *frame == expected;
      if (!state_.TimecodeRunning) jumpAt_ = at;
    }
  } else if (!lastFrame_) {
    // Starts the stop count at this first time code, not at a change from before the gap.
    changedIndex_ = index;
  }
  lastFrame_ = frame;
  lastIndex_ = index;
}

void DataTracker::judgeTime(std::chrono::steady_clock::time_point at) {
  state_.TimecodeJump = jumpAt_ && at - *jumpAt_ < kJumpShown;
  state_.CaptionData = captionDataAt_ && at - *captionDataAt_ < kCaptionsLostAfter;
  // Without any caption data seen so far there is nothing to lose, so the alarm stays off.
  state_.CaptionsLost = captionDataAt_ && !state_.CaptionData;
}

std::vector<DataAlarmChange> DataTracker::changesSince(const DataState& before) const {
  std::vector<DataAlarmChange> out;
  auto note = [&out](DataAlarm alarm, bool was, bool now) {
    if (was != now) out.push_back({alarm, now});
  };
  note(DataAlarm::TimecodeStopped, before.TimecodeStopped, state_.TimecodeStopped);
  note(DataAlarm::TimecodeJump, before.TimecodeJump, state_.TimecodeJump);
  note(DataAlarm::CaptionsLost, before.CaptionsLost, state_.CaptionsLost);
  return out;
}

}  // namespace lumetta::anc
