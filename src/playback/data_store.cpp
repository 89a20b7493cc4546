/*
 * Holds the data worker's latest status and the decoded grain state behind one mutex, and hands
 * out copies. ConsumeData feeds grains to the tracker, Snapshot moves the tracker on by time
 * alone, and ObserveStatus discards both the tracker and the snapshot when the feed changes or
 * ends. Each of them collects alarm changes under the lock and logs them after releasing it, so
 * the log function never runs with the mutex held.
 */
#include "playback/data_store.hpp"

#include <fmt/format.h>

#include "anc/grain_decode.hpp"

namespace lumetta::playback {

std::string DataAlarmLogLine(const anc::DataAlarmChange& change) {
  return fmt::format("alarm: {}{}", anc::DataAlarmName(change.Alarm), change.Started ? "" : " ended");
}

void DataStore::report(const std::vector<anc::DataAlarmChange>& changes) const {
  // An empty log function is allowed; calling it would throw std::bad_function_call.
  if (!log_) return;
  for (const auto& c : changes) log_(DataAlarmLogLine(c));
}

base::Error DataStore::ConsumeData(const base::Token&, const DataFrame& frame) {
  const auto at = clock_->Monotonic();
  const anc::FrameRate rate{frame.RateNumerator, frame.RateDenominator};
  // Decoded before the lock: the readers of the snapshot never wait for a decode.
  const anc::DecodedGrain grain = frame.Invalid ? anc::DecodedGrain{} : anc::DecodeGrain(frame.Payload, rate);
  std::vector<anc::DataAlarmChange> changes;
  {
    std::lock_guard lk(mu_);
    // Compared before the fields below are overwritten, while snap_ still holds the previous
    // grain's rate. The terms are compared separately, so going from 25/1 to 50/2 also makes a new
    // tracker.
    if (!tracker_ || snap_.RateNumerator != frame.RateNumerator ||
        snap_.RateDenominator != frame.RateDenominator) {
      tracker_.emplace(rate);
    }
    snap_.HasData = true;
    snap_.Label = frame.Label;
    snap_.Index = frame.Index;
    snap_.RateNumerator = frame.RateNumerator;
    snap_.RateDenominator = frame.RateDenominator;
    if (frame.Invalid) {
      ++snap_.InvalidGrains;
      // An invalid grain has nothing to add, but the tracker still learns that time has passed.
      changes = tracker_->Tick(at);
    } else {
      changes = tracker_->Add(grain, frame.Index, at);
    }
    snap_.State = tracker_->State();
  }
  report(changes);
  return {};
}

void DataStore::ObserveStatus(const Status& status) {
  std::vector<anc::DataAlarmChange> ended;
  {
    std::lock_guard lk(mu_);
    // Another flow, or the worker stopped or gave up: what was decoded belongs to what ended, and
    // its alarms end with it (a feed stopped on purpose must not turn into "captions lost").
    const bool finished = status.State == StateIdle || status.State == StateFailed;
    // The first status never clears anything, since there is no earlier feed to compare with.
    if (snap_.HasStatus && (!(snap_.Status.Feed == status.Feed) || finished)) {
      const anc::DataState& s = snap_.State;
      if (s.TimecodeStopped) ended.push_back({anc::DataAlarm::TimecodeStopped, false});
      if (s.TimecodeJump) ended.push_back({anc::DataAlarm::TimecodeJump, false});
      if (s.CaptionsLost) ended.push_back({anc::DataAlarm::CaptionsLost, false});
      // Must follow the pushes above: s refers into snap_, so the alarm flags are gone after this.
      snap_ = DataSnapshot{};
      tracker_.reset();
    }
    snap_.HasStatus = true;
    snap_.Status = status;
  }
  report(ended);
}

DataSnapshot DataStore::Snapshot() const {
  const auto at = clock_->Monotonic();
  std::vector<anc::DataAlarmChange> changes;
  DataSnapshot copy;
  {
    std::lock_guard lk(mu_);
    if (tracker_) {
      // May start or end an alarm between grains, which is why a const method changes mutable
      // members.
      changes = tracker_->Tick(at);
      snap_.State = tracker_->State();
    }
    copy = snap_;
  }
  report(changes);
  return copy;
}

}  // namespace lumetta::playback
