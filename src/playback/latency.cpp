/*
 * Places grains and batches on the media clock and records how far behind it they are. The sinks
 * forward first and record only after success, so a failed hand-off leaves the previous figures
 * standing. LatencyStore keeps just the newest values under a mutex, so Snapshot can run while
 * workers record.
 */
#include "playback/latency.hpp"

#include "base/media_time.hpp"

namespace lumetta::playback {

std::optional<std::int64_t> IndexTimestamp(std::uint64_t index, std::int64_t num, std::int64_t den) {
  if (num <= 0 || den <= 0) return std::nullopt;
  const std::optional<__int128> ns = base::IndexToNanoseconds(index, num, den);
  // Checked before narrowing: index 10,000,000,000 at 1/1 would be 10^19 ns, beyond the 64-bit
  // limit of about 9.22 * 10^18.
  if (!ns || *ns > INT64_MAX) return std::nullopt;
  return static_cast<std::int64_t>(*ns);
}

LatencyGrade GradeLatency(base::Duration latency, base::Duration grainPeriod) {
  if (grainPeriod <= base::Duration(0)) return LatencyGrade::Good;
  if (latency < 2 * grainPeriod) return LatencyGrade::Good;
  // With a 40 ms period, 79 ms is good, 80 ms is late and 200 ms is far behind.
  if (latency < 5 * grainPeriod) return LatencyGrade::Late;
  return LatencyGrade::FarBehind;
}

void LatencyStore::ObserveVideoTaken(const VideoFrame& frame) {
  const auto at = IndexTimestamp(frame.Index, frame.FrameRateNumerator, frame.FrameRateDenominator);
  if (!at) return;
  // A rate so slow its period does not fit the duration type has no period to judge by.
  const __int128 periodNs =
      static_cast<__int128>(1'000'000'000) * frame.FrameRateDenominator / frame.FrameRateNumerator;
  if (periodNs > INT64_MAX) return;
  const base::Duration age(now_() - *at);
  const base::Duration period(static_cast<std::int64_t>(periodNs));
  std::lock_guard lk(mu_);
  // Both fields change under one lock, so a snapshot cannot pair an age with another grain's
  // period.
  snapshot_.video = age;
  snapshot_.grainPeriod = period;
}

void LatencyStore::ObserveAudioQueued(const AudioFrame& batch, base::Duration queuedBefore) {
  const auto at = IndexTimestamp(batch.Index, batch.SampleRateNumerator, batch.SampleRateDenominator);
  if (!at) return;
  const base::Duration latency = base::Duration(now_() - *at) + queuedBefore;
  std::lock_guard lk(mu_);
  snapshot_.audio = latency;
}

LatencySnapshot LatencyStore::Snapshot() const {
  std::lock_guard lk(mu_);
  return snapshot_;
}

base::Error VideoLatencySink::ConsumeVideo(const base::Token& token, const VideoFrame& frame) {
  base::Error err = sink_->ConsumeVideo(token, frame);
  if (!err && latency_ && !frame.Invalid) latency_->ObserveVideoTaken(frame);
  return err;
}

base::Error AudioLatencySink::ConsumeAudio(const base::Token& token, const AudioFrame& frame) {
  base::Error err = sink_->ConsumeAudio(token, frame);
  // Asked after forwarding, when this batch is the last one queued: 30 ms queued before it plus an
  // age of 10 ms gives 40 ms.
  if (!err && latency_) latency_->ObserveAudioQueued(frame, queued_ ? queued_() : base::Duration(0));
  return err;
}

}  // namespace lumetta::playback
