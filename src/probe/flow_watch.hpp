#pragma once
// The alarm decisions for one followed flow, pure and driven by the times it is given:
//   silence  every metered channel below the silence level for the hold time (audio)
//   black    the picture's mean luma below the black level for the hold time (video)
//   frozen   the same sampled picture for the hold time (video)
//   stale    nothing read from the flow for the hold time
//   gone     no writer holds the flow for the hold time
// The thresholds are the monitor's. A content alarm (silence, black, frozen) also ends when its flow
// stops delivering for kAlarmFresh, so it never outlives the media it judged: stale takes over.
//
// Typical use (under the caller's lock):
//   FlowWatch watch(MediaKind::Video, thresholds, clock.Monotonic());
//   std::vector<AlarmChange> changes;
//   watch.ObserveVideo(SamplePicture(frame), at, changes);
//   watch.Tick(at, changes);  // once a second: staleness and freshness
//   for (const AlarmChange& c : changes) log(c);
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/clock.hpp"
#include "base/duration.hpp"
#include "playback/signal_alarms.hpp"
#include "probe/alarm_kind.hpp"

namespace lumetta::probe {

enum class MediaKind { Video, Audio, Data, Other };  // Data: ancillary data (video/smpte291)

using playback::AlarmThresholds;

struct AlarmChange {
  AlarmKind kind;
  bool started = false;      // else ended
  base::Duration heldFor{};  // ended only: how long the alarm held
};

// Which alarms a flow of the media has: silence for audio, black and frozen for video, stale for
// every flow the probe reads, gone for all.
bool AlarmApplies(MediaKind media, AlarmKind kind);

class FlowWatch {
 public:
  FlowWatch(MediaKind media, AlarmThresholds thresholds, base::SteadyTime followedSince);

  // One grain's sparse picture sample; an invalid sample judges nothing but still counts as read.
  void ObserveVideo(const playback::PictureSample& sample, base::SteadyTime at,
                    std::vector<AlarmChange>& out);
  // One audio batch: whether every metered channel peaked below the silence level.
  void ObserveAudio(bool silent, base::SteadyTime at, std::vector<AlarmChange>& out);
  // A data grain read: only staleness is judged here (the data alarms are the decoder's).
  void ObserveData(base::SteadyTime at, std::vector<AlarmChange>& out);
  // What the flow listing says: whether a writer holds the flow.
  void ObserveWriter(bool live, base::SteadyTime at, std::vector<AlarmChange>& out);
  // Staleness and freshness at `at`.
  void Tick(base::SteadyTime at, std::vector<AlarmChange>& out);

  bool Holds(AlarmKind kind) const { return alarm(kind).startedAt.has_value(); }
  const AlarmThresholds& Thresholds() const { return thresholds_; }

 private:
  struct Alarm {
    std::optional<base::SteadyTime> since;      // the condition holds since
    std::optional<base::SteadyTime> startedAt;  // set while the alarm holds
  };
  Alarm& alarm(AlarmKind kind) { return alarms_[static_cast<std::size_t>(kind)]; }
  const Alarm& alarm(AlarmKind kind) const { return alarms_[static_cast<std::size_t>(kind)]; }
  // Feeds one observation of a held condition and reports the change it made.
  void observe(AlarmKind kind, bool holds, base::SteadyTime at, std::vector<AlarmChange>& out);
  // Starts or ends an alarm whose condition is decided here rather than held.
  void set(AlarmKind kind, bool holds, base::SteadyTime at, std::vector<AlarmChange>& out);
  void delivered(base::SteadyTime at, std::vector<AlarmChange>& out);

  MediaKind media_;
  AlarmThresholds thresholds_;
  std::array<Alarm, kAlarmKinds.size()> alarms_;
  base::SteadyTime lastRead_;  // the last delivery, or when following began
  std::optional<std::uint64_t> lastHash_;
};

}  // namespace lumetta::probe
