/*
 * Turns timed observations of one flow into alarm starts and ends, appended to the caller's list.
 * A delivery renews lastRead_ and ends stale; observe then times a condition, and set makes the
 * change once it has held long enough. Stale starts only in Tick, which therefore has to be called
 * regularly. The times passed in must not go backwards.
 */
#include "probe/flow_watch.hpp"

namespace lumetta::probe {

// Counting from the start of following lets a flow that never delivers become stale too.
FlowWatch::FlowWatch(MediaKind media, AlarmThresholds thresholds, base::SteadyTime followedSince)
    : media_(media), thresholds_(thresholds), lastRead_(followedSince) {}

bool AlarmApplies(MediaKind media, AlarmKind kind) {
  switch (kind) {
    case AlarmKind::Silence:
      return media == MediaKind::Audio;
    case AlarmKind::Black:
    case AlarmKind::Frozen:
      return media == MediaKind::Video;
    case AlarmKind::Stale:
      return media != MediaKind::Other;
    case AlarmKind::Gone:
      return true;
  }
  return false;
}

void FlowWatch::set(AlarmKind kind, bool holds, base::SteadyTime at, std::vector<AlarmChange>& out) {
  Alarm& a = alarm(kind);
  // Only a change of state is reported; repeating the current state appends nothing.
  if (holds && !a.startedAt) {
    a.startedAt = at;
    out.push_back(AlarmChange{kind, true, {}});
  } else if (!holds && a.startedAt) {
    // Measured from the alarm's start, not the condition's: with a hold of 5 s, black from 10 s to
    // 20 s starts the alarm at 15 s and reports 5 s.
    out.push_back(AlarmChange{kind, false, at - *a.startedAt});
    a.startedAt.reset();
  }
  // Also cleared when the alarm never started, so short spells do not add up to one hold time.
  if (!holds) a.since.reset();
}

void FlowWatch::observe(AlarmKind kind, bool holds, base::SteadyTime at, std::vector<AlarmChange>& out) {
  Alarm& a = alarm(kind);
  if (!holds) return set(kind, false, at, out);
  if (!a.since) a.since = at;
  if (at - *a.since >= thresholds_.holdFor) set(kind, true, at, out);
}

void FlowWatch::delivered(base::SteadyTime at, std::vector<AlarmChange>& out) {
  lastRead_ = at;
  set(AlarmKind::Stale, false, at, out);
}

void FlowWatch::ObserveVideo(const playback::PictureSample& sample, base::SteadyTime at,
                             std::vector<AlarmChange>& out) {
  delivered(at, out);
  // Returning here leaves the running hold times and the last hash untouched, so an invalid grain
  // neither starts nor interrupts black or frozen.
  if (!sample.valid) return;
  // The first picture has nothing to compare with and counts as moving.
  const bool same = lastHash_ && *lastHash_ == sample.hash;
  lastHash_ = sample.hash;
  observe(AlarmKind::Frozen, same, at, out);
  observe(AlarmKind::Black, sample.meanLuma < thresholds_.blackLuma, at, out);
}

void FlowWatch::ObserveAudio(bool silent, base::SteadyTime at, std::vector<AlarmChange>& out) {
  delivered(at, out);
  observe(AlarmKind::Silence, silent, at, out);
}

void FlowWatch::ObserveData(base::SteadyTime at, std::vector<AlarmChange>& out) {
  delivered(at, out);
}

void FlowWatch::ObserveWriter(bool live, base::SteadyTime at, std::vector<AlarmChange>& out) {
  observe(AlarmKind::Gone, !live, at, out);
}

void FlowWatch::Tick(base::SteadyTime at, std::vector<AlarmChange>& out) {
  // Without a reader lastRead_ never moves, and the flow would turn stale merely by being
  // followed.
  if (media_ == MediaKind::Other) return;
  const base::Duration quiet = at - lastRead_;
  if (quiet >= playback::kAlarmFresh) {
    // What the content alarms judged is no longer on the wire.
    for (AlarmKind kind : {AlarmKind::Silence, AlarmKind::Black, AlarmKind::Frozen})
      set(kind, false, at, out);
    // The first picture after the break is then not compared with one from before it.
    lastHash_.reset();
  }
  if (quiet >= thresholds_.holdFor) set(AlarmKind::Stale, true, at, out);
}

}  // namespace lumetta::probe
