#pragma once
// The decoded state of a data flow, grain after grain, and the three alarms judged from it:
// "timecode stopped" (the same time code for two grain periods), "timecode jump" (a time code that is
// not the one the grains since the last one lead to; shown for kJumpShown after the last jump) and
// "captions lost" (caption data seen, then none for kCaptionsLostAfter). Pure: the caller gives each
// grain's index and the time it was read; one tracker per flow, owned by one thread.
//
// Typical use:
//   anc::DataTracker tracker({25, 1});
//   auto changes = tracker.Add(anc::DecodeGrain(bytes, {25, 1}), index, clock.Monotonic());
//   for (auto& c : changes) log(c.Started ? "... started" : "... ended");
//   anc::DataState shown = tracker.State();
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "anc/grain_decode.hpp"

namespace lumetta::anc {

inline constexpr std::chrono::seconds kCaptionsLostAfter{2};
inline constexpr std::chrono::seconds kJumpShown{2};
inline constexpr std::int64_t kStoppedAfterGrains = 2;

enum class DataAlarm { TimecodeStopped, TimecodeJump, CaptionsLost };
// "timecode stopped", "timecode jump", "captions lost"
std::string_view DataAlarmName(DataAlarm alarm);

// What the overlay, the statistics line, the probe and the multiviewer show of a data flow.
struct DataState {
  std::uint64_t Grains = 0;         // grains decoded
  std::uint64_t DamagedGrains = 0;  // of them, with a damaged payload
  std::string LastDamage;           // the reason of the last damaged grain ("count mismatch", ...)
  std::string LastContentProblem;   // the last packet whose content did not decode
  std::array<std::uint32_t, kPacketKinds> PacketsByKind{};  // in the last grain
  std::uint32_t Packets = 0;                                // in the last grain
  std::optional<anc::Timecode> Timecode;                    // of the last grain; nothing when it had none
  bool TimecodeRunning = false;  // the last time code was the next frame of the one before
  bool CaptionsPresent = false;  // the last grain had caption packets
  bool CaptionData = false;      // caption data within kCaptionsLostAfter
  std::optional<anc::Afd> Afd;   // of the last grain
  bool TimecodeStopped = false;  // the three alarms, active now
  bool TimecodeJump = false;
  bool CaptionsLost = false;
};

struct DataAlarmChange {
  DataAlarm Alarm;
  bool Started;  // false: ended
};

class DataTracker {
 public:
  explicit DataTracker(FrameRate rate) : rate_(rate) {}

  // A grain read at `at`; returns the alarms that started or ended with it.
  std::vector<DataAlarmChange> Add(const DecodedGrain& grain, std::uint64_t index,
                                   std::chrono::steady_clock::time_point at);
  // Time passing without grains: ends a jump alarm whose time is up, starts "captions lost" when
  // the data has been missing long enough.
  std::vector<DataAlarmChange> Tick(std::chrono::steady_clock::time_point at);
  const DataState& State() const { return state_; }

 private:
  void judgeTimecode(const DecodedGrain& grain, std::uint64_t index,
                     std::chrono::steady_clock::time_point at);
  void judgeTime(std::chrono::steady_clock::time_point at);
  std::vector<DataAlarmChange> changesSince(const DataState& before) const;

  FrameRate rate_;
  DataState state_;
  std::optional<std::int64_t> lastFrame_;  // of the last time code, frames of the day
  std::uint64_t lastIndex_ = 0;            // the grain it came in
  std::uint64_t changedIndex_ = 0;         // the grain where the time code last changed
  std::optional<std::chrono::steady_clock::time_point> jumpAt_, captionDataAt_;
};

}  // namespace lumetta::anc
