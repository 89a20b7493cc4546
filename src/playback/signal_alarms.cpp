/*
 * Turns video grains and per-batch silence flags into held alarms. Each grain is reduced to a hash
 * and a mean luma before the lock is taken; the conditions, last hash and observation times are
 * then updated under one mutex, which Snapshot also takes. Log lines come from changes of state,
 * while Snapshot also weighs how recently each feed delivered.
 */
#include "playback/signal_alarms.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/mapped_read.hpp"

namespace lumetta::playback {

// With a hold of 2 s and the condition true at 10, 11 and 12 s, Started comes at 12 s. One false
// observation resets the count, and gives Ended only if the alarm had started.
HeldCondition::Change HeldCondition::Observe(bool holds, base::SteadyTime at) {
  if (!holds) {
    since_.reset();
    if (!active_) return Change::None;
    active_ = false;
    return Change::Ended;
  }
  if (!since_) since_ = at;
  if (active_ || at - *since_ < holdFor_) return Change::None;
  active_ = true;
  return Change::Started;
}

PictureSample SamplePicture(const VideoFrame& f) {
  constexpr std::uint32_t kCols = 32, kRows = 18;
  PictureSample out;
  // Six pixels take 16 bytes, rounded up to whole groups: 1280 pixels give 214 groups, so the
  // stride must be at least 3424 bytes. The 64-bit sums keep large dimensions from wrapping past
  // the checks that guard the reads below.
  const std::uint64_t groups = (std::uint64_t{f.Width} + 5) / 6;
  if (f.Width == 0 || f.Height == 0 || std::uint64_t{f.Stride} < groups * 16 ||
      std::uint64_t{f.Stride} * f.Height > f.Payload.size()) {
    return out;
  }
  // The payload may be a flow's shared memory: a file cut under it is reported, never a signal.
  base::MappedReadGuard mapped(f.Payload.first(std::uint64_t{f.Stride} * f.Height));
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  double luma = 0;
  std::uint32_t n = 0;
  const std::uint32_t rows = std::min(kRows, f.Height);
  const std::uint64_t cols = std::min<std::uint64_t>(kCols, groups);
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint64_t line = (2 * std::uint64_t{r} + 1) * f.Height / (2 * rows);
    for (std::uint64_t c = 0; c < cols; ++c) {
      const std::uint64_t group = (2 * c + 1) * groups / (2 * cols);
      const std::uint8_t* p = f.Payload.data() + line * f.Stride + group * 16;
      // All 16 bytes are hashed, chroma included, so a change of colour alone counts as a new
      // picture.
      for (int i = 0; i < 16; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
      std::uint32_t w0, w1;
      std::memcpy(&w0, p, 4);
      std::memcpy(&w1, p + 4, 4);
      // Y0 sits in bits 10-19 of the first word, Y1 in bits 0-9 of the second.
      for (std::uint32_t y : {(w0 >> 10) & 0x3FFu, w1 & 0x3FFu}) {
        luma += std::clamp((static_cast<double>(y) - 64.0) / 876.0, 0.0, 1.0);
        ++n;
      }
    }
  }
  // Must come before the results are used: a fault during the loop makes both hash and luma
  // meaningless.
  if (mapped.Faulted()) {
    out.truncated = true;
    return out;
  }
  out.valid = true;
  out.hash = hash;
  out.meanLuma = n ? luma / n : 0;
  return out;
}

// The silence level is only quoted in the text here; the caller does the comparing.
AlarmStore::AlarmStore(const base::Clock& clock, LogFunc log, const AlarmThresholds& thresholds)
    : clock_(&clock),
      log_(std::move(log)),
      thresholds_(thresholds),
      silenceText_(fmt::format("silence (every channel below {} dBFS for {})", thresholds.silenceDb,
                               base::FormatDuration(thresholds.holdFor))),
      frozenText_(fmt::format("frozen picture (unchanged for {})", base::FormatDuration(thresholds.holdFor))),
      blackText_(fmt::format("black picture (mean luma below {}% for {})", thresholds.blackLuma * 100,
                             base::FormatDuration(thresholds.holdFor))),
      silence_(thresholds.holdFor),
      frozen_(thresholds.holdFor),
      black_(thresholds.holdFor) {}

// Called with mu_ held, so log_ must not call back into the store.
void AlarmStore::report(HeldCondition::Change change, std::string_view started, std::string_view name) {
  if (!log_ || change == HeldCondition::Change::None) return;
  if (change == HeldCondition::Change::Started) {
    log_(fmt::format("alarm: {}", started));
  } else {
    log_(fmt::format("alarm: {} ended", name));
  }
}

void AlarmStore::ObserveAudioBatch(bool silent) {
  const base::SteadyTime at = clock_->Monotonic();
  std::lock_guard lk(mu_);
  audioAt_ = at;
  report(silence_.Observe(silent, at), silenceText_, "silence");
}

base::Error AlarmStore::ObserveVideo(const VideoFrame& frame) {
  // Skipped grains leave videoAt_ alone, so a long run of them lets the video tags lapse.
  if (frame.Invalid) return {};
  const PictureSample s = SamplePicture(frame);
  if (s.truncated) return base::ErrMappedFileTruncated;
  if (!s.valid) return {};
  const base::SteadyTime at = clock_->Monotonic();
  std::lock_guard lk(mu_);
  videoAt_ = at;
  // The first picture has nothing to match, so the frozen hold counts from the second identical
  // one.
  const bool same = lastHash_ && *lastHash_ == s.hash;
  lastHash_ = s.hash;
  report(frozen_.Observe(same, at), frozenText_, "frozen picture");
  report(black_.Observe(s.meanLuma < thresholds_.blackLuma, at), blackText_, "black picture");
  return {};
}

AlarmsSnapshot AlarmStore::Snapshot() const {
  const base::SteadyTime now = clock_->Monotonic();
  std::lock_guard lk(mu_);
  // A feed that stops delivering hides its tag without ending the alarm or logging.
  const bool audioFresh = audioAt_ && now - *audioAt_ < kAlarmFresh;
  const bool videoFresh = videoAt_ && now - *videoAt_ < kAlarmFresh;
  return AlarmsSnapshot{silence_.Active() && audioFresh, frozen_.Active() && videoFresh,
                        black_.Active() && videoFresh};
}

base::Error VideoAlarmSink::ConsumeVideo(const base::Token& token, const VideoFrame& frame) {
  if (alarms_) {
    // On an error the grain does not reach the sink.
    if (base::Error err = alarms_->ObserveVideo(frame)) return err;
  }
  return sink_->ConsumeVideo(token, frame);
}

}  // namespace lumetta::playback
