/*
 * Turns what the reader and the listing report about one flow into metric series and alarm
 * changes. The media methods measure or decode the payload before taking the mutex, let news drop
 * what was already seen, update counters and age, and pass the result to watch_. The changes it
 * returns go through report to the series and the log. Status, listing and tick calls share the
 * same mutex, and after Retire has removed the series, observations no longer touch them.
 */
#include "probe/flow_monitor.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/duration.hpp"
#include "base/mapped_read.hpp"
#include "base/media_time.hpp"
#include "playback/signal_alarms.hpp"

namespace lumetta::probe {

// Expected 100 and read 103 gives 3. The result is 0 when the index did not move ahead, when the
// rate yields no duration, and when the gap spans more than kLongestCountedGap, which is taken as
// a jump and not as loss.
std::uint64_t CountedGap(std::uint64_t expected, std::uint64_t read, std::int64_t num, std::int64_t den) {
  if (read <= expected) return 0;
  const std::uint64_t gap = read - expected;
  const std::optional<__int128> span = base::IndexToNanoseconds(gap, num, den);
  if (!span || *span > std::chrono::nanoseconds(kLongestCountedGap).count()) return 0;
  return gap;
}

std::string FlowName(const FlowIdentity& flow) {
  return fmt::format("{} {} {}", flow.domain, flow.flow, flow.label.empty() ? "-" : flow.label);
}

std::string AlarmLine(const FlowIdentity& flow, const AlarmChange& change) {
  if (change.started) return fmt::format("alarm: {}: {} started", FlowName(flow), AlarmName(change.kind));
  // Rounded to the nearest tenth of a second for the log: 2.34 s becomes 2.3 s.
  const auto tenths = std::chrono::round<std::chrono::duration<std::int64_t, std::deci>>(change.heldFor);
  return fmt::format("alarm: {}: {} ended after {}", FlowName(flow), AlarmName(change.kind),
                     base::FormatDuration(std::chrono::duration_cast<base::Duration>(tenths)));
}

// series_ and watch_ read the member identity_, not the parameter it was moved from, so identity_
// has to be declared before both.
FlowMonitor::FlowMonitor(ProbeMetrics& metrics, FlowIdentity identity, const FlowDescription& description,
                         AlarmThresholds thresholds, const base::Clock& clock,
                         playback::MediaClock mediaClock, LineLog log)
    : identity_(std::move(identity)),
      clock_(&clock),
      mediaClock_(std::move(mediaClock)),
      log_(std::move(log)),
      silenceDb_(thresholds.silenceDb),
      series_(metrics, identity_, description),
      watch_(identity_.media, thresholds, clock.Monotonic()) {}

void FlowMonitor::report(const std::vector<AlarmChange>& changes) {
  for (const AlarmChange& c : changes) {
    series_.SetAlarm(c.kind, c.started);
    if (log_) log_(AlarmLine(identity_, c));
  }
}

// Tells whether a unit ending at `end` (exclusive) is new, and records it if so; call with mu_
// held. With highestEnd_ at 500, 501 is new and 500 is a repeat. 480 is refused too, unless those
// 20 units span more than kLongestCountedGap.
bool FlowMonitor::news(std::uint64_t end, std::int64_t num, std::int64_t den) {
  bool fresh = !highestEnd_ || end > *highestEnd_;
  // Not fresh implies that highestEnd_ holds a value, so it can be read here.
  if (!fresh && end < *highestEnd_) {
    // Indexes follow the media clock, so a restarted writer goes on beyond the old ones; far behind
    // them is a writer whose clock was set back, which starts afresh.
    const std::optional<__int128> back = base::IndexToNanoseconds(*highestEnd_ - end, num, den);
    fresh = back && *back > std::chrono::nanoseconds(kLongestCountedGap).count();
    if (fresh) nextIndex_.reset();
  }
  if (fresh) highestEnd_ = end;
  return fresh;
}

void FlowMonitor::showError() {
  // A listing error hides the reader's error without erasing it; when the listing recovers, the
  // reader's text shows again.
  series_.SetError(!listingError_.empty() ? listingError_ : readerError_);
}

namespace {

// The grain's age in nanoseconds at `now` (TAI ns), when its rate places it in time.
std::optional<std::int64_t> ageNs(std::uint64_t index, std::int64_t num, std::int64_t den, std::int64_t now) {
  const std::optional<std::int64_t> at = playback::IndexTimestamp(index, num, den);
  if (!at) return std::nullopt;
  return now - *at;
}

}  // namespace

// A histogram's sum is only usable with rate() when it never goes down: a grain read before its
// time (a writer's clock ahead of this host's) is counted on its own and observed as age 0.
void FlowMonitor::observeAge(std::int64_t ns) {
  if (ns < 0) {
    series_.grainsEarly->Increment();
    ns = 0;
  }
  // Observed in seconds: 40000000 ns becomes 0.04.
  series_.grainAge->Observe(static_cast<double>(ns) / 1e9);
}

base::Error FlowMonitor::ObserveVideo(const playback::VideoFrame& frame) {
  // The sample reads the shared payload: taken before the lock, on the reader's own thread.
  const playback::PictureSample sample =
      frame.Invalid ? playback::PictureSample{} : playback::SamplePicture(frame);
  // Leaves before anything is counted, so a truncated file adds no grain and does not reach the
  // alarms.
  if (sample.truncated) return base::ErrMappedFileTruncated;
  const base::SteadyTime at = clock_->Monotonic();
  const std::int64_t now = mediaClock_ ? mediaClock_() : 0;
  std::lock_guard lk(mu_);
  if (series_.Removed() || !news(frame.Index + 1, frame.FrameRateNumerator, frame.FrameRateDenominator))
    return {};
  series_.grainsRead->Increment();
  if (frame.Invalid) series_.grainsInvalid->Increment();
  // Empty before the first grain and after a reader error, so neither the start nor a reconnect is
  // counted as loss.
  if (nextIndex_) {
    const std::uint64_t lost =
        CountedGap(*nextIndex_, frame.Index, frame.FrameRateNumerator, frame.FrameRateDenominator);
    if (lost) series_.grainsLost->Increment(static_cast<double>(lost));
  }
  nextIndex_ = frame.Index + 1;
  if (const auto age = ageNs(frame.Index, frame.FrameRateNumerator, frame.FrameRateDenominator, now)) {
    observeAge(*age);
    // One grain's length, 20 ms at 50/1, is the measure for lateness. observeAge raises a negative
    // age to 0 only in its own copy, so GradeLatency still gets the negative value.
    const std::optional<__int128> period =
        base::IndexToNanoseconds(1, frame.FrameRateNumerator, frame.FrameRateDenominator);
    if (period && *period > 0 &&
        playback::GradeLatency(base::Duration(*age), base::Duration(static_cast<std::int64_t>(*period))) !=
            playback::LatencyGrade::Good) {
      series_.grainsLate->Increment();
    }
  }
  // The buffer is reused between calls; without clearing it, report would repeat earlier changes.
  changes_.clear();
  watch_.ObserveVideo(sample, at, changes_);
  report(changes_);
  return {};
}

base::Error FlowMonitor::ObserveAudio(const playback::AudioFrame& batch) {
  // Measured in place before the lock, on the reader's own thread.
  if (base::Error err = playback::MeasureBatch(batch, scratch_)) return err;
  // scratch_ is filled and read without the lock, so two threads must not run ObserveAudio on one
  // monitor at the same time.
  const std::size_t metered = scratch_.size();
  const bool silent = playback::AllBelow(scratch_, silenceDb_);
  const base::SteadyTime at = clock_->Monotonic();
  const std::int64_t now = mediaClock_ ? mediaClock_() : 0;

  std::lock_guard lk(mu_);
  // Empty batches leave here, before news can record them and before the last sample's index is
  // computed below.
  if (series_.Removed() || batch.SampleCount == 0 ||
      !news(batch.Index + batch.SampleCount, batch.SampleRateNumerator, batch.SampleRateDenominator))
    return {};
  series_.samplesRead->Increment(static_cast<double>(batch.SampleCount));
  if (nextIndex_) {
    const std::uint64_t lost =
        CountedGap(*nextIndex_, batch.Index, batch.SampleRateNumerator, batch.SampleRateDenominator);
    if (lost) series_.samplesLost->Increment(static_cast<double>(lost));
  }
  nextIndex_ = batch.Index + batch.SampleCount;
  // Dated by the last sample, so the batch's own length does not add to its age: 480 samples from
  // index 9600 are dated by index 10079.
  if (const auto age = ageNs(batch.Index + batch.SampleCount - 1, batch.SampleRateNumerator,
                             batch.SampleRateDenominator, now)) {
    observeAge(*age);
  }

  // A changed channel count discards the levels gathered so far, while the window keeps its start
  // time.
  if (levels_.size() != metered) levels_.assign(metered, LevelWindow{});
  if (!levelWindowAt_) levelWindowAt_ = at;
  for (std::size_t c = 0; c < metered; ++c) {
    // Levels go back from decibels to linear values, since decibels cannot be averaged as power:
    // -20 dB gives 0.1, and an infinite level counts as 0.
    const double peak = std::isinf(scratch_[c].peakDb) ? 0 : std::pow(10.0, scratch_[c].peakDb / 20.0);
    const double rms = std::isinf(scratch_[c].rmsDb) ? 0 : std::pow(10.0, scratch_[c].rmsDb / 20.0);
    levels_[c].peak = std::max(levels_[c].peak, peak);
    // Weighted by length, so a short batch does not count as much as a long one. 100 samples at
    // 0.5 add 25 and 300 at 0.1 add 3; the window's value is the root of 28/400, about 0.26.
    levels_[c].sumSquares += rms * rms * static_cast<double>(batch.SampleCount);
    levels_[c].samples += batch.SampleCount;
  }
  // Checked only when a batch arrives, so a window can last longer than kLevelWindow, and the last
  // levels stay shown while no audio comes.
  if (at - *levelWindowAt_ >= kLevelWindow) {
    for (std::size_t c = 0; c < metered; ++c) {
      const LevelWindow& w = levels_[c];
      const double rms = w.samples ? std::sqrt(w.sumSquares / static_cast<double>(w.samples)) : 0;
      series_.SetLevel(c, playback::LinearToDb(w.peak), playback::LinearToDb(rms));
    }
    levels_.assign(metered, LevelWindow{});
    levelWindowAt_ = at;
  }

  changes_.clear();
  watch_.ObserveAudio(silent, at, changes_);
  report(changes_);
  return {};
}

base::Error FlowMonitor::ObserveData(const playback::DataFrame& grain) {
  const anc::FrameRate rate{grain.RateNumerator, grain.RateDenominator};
  // An invalid grain's payload is not decoded; the empty result is not used further down.
  const anc::DecodedGrain decoded =
      grain.Invalid ? anc::DecodedGrain{} : anc::DecodeGrain(grain.Payload, rate);
  const base::SteadyTime at = clock_->Monotonic();
  const std::int64_t now = mediaClock_ ? mediaClock_() : 0;
  std::lock_guard lk(mu_);
  // This one pointer stands for all the data series written below, so they have to be set
  // together.
  if (series_.Removed() || !series_.dataPackets ||
      !news(grain.Index + 1, grain.RateNumerator, grain.RateDenominator))
    return {};
  series_.grainsRead->Increment();
  if (const auto age = ageNs(grain.Index, grain.RateNumerator, grain.RateDenominator, now)) observeAge(*age);
  nextIndex_ = grain.Index + 1;
  // An invalid grain leaves data_ and lastDataAt_ as they were, so captions and time code go on
  // ageing, yet watch_ is still told of an arrival.
  if (grain.Invalid) {
    series_.grainsInvalid->Increment();
  } else {
    // Made at the first valid grain and kept with that grain's rate.
    if (!data_) data_.emplace(rate);
    data_->Add(decoded, grain.Index, at);
    lastDataAt_ = at;
    const anc::DataState& s = data_->State();
    if (decoded.Damage) series_.dataGrainsDamaged->Increment();
    series_.dataTimecodePresent->Set(s.Timecode ? 1 : 0);
    series_.dataTimecodeRunning->Set(s.TimecodeRunning ? 1 : 0);
    series_.dataCaptionsPresent->Set(s.CaptionData ? 1 : 0);
    // -1 means that no AFD is present, which keeps it apart from a code of 0.
    series_.dataAfdCode->Set(s.Afd ? s.Afd->Code : -1);
    series_.dataPackets->Set(s.Packets);
  }
  changes_.clear();
  watch_.ObserveData(at, changes_);
  report(changes_);
  return {};
}

void FlowMonitor::ObserveStatus(const playback::Status& status) {
  std::lock_guard lk(mu_);
  if (series_.Removed() || !series_.readerUp) return;
  series_.readerUp->Set(status.State == playback::StatePlaying ? 1 : 0);
  switch (status.State) {
    case playback::StatePlaying:
      readerError_.clear();
      break;
    case playback::StateReconnecting:
    case playback::StateFailed:
      // runWorker reports reconnecting twice per retry, with the error when an attempt fails and
      // without it when the next one starts. Counting only the first adds one per failure; a final
      // failure with an error counts as well.
      if (status.Err) {
        series_.reconnects->Increment();
        readerError_ = status.Err.Text();
        nextIndex_.reset();
      }
      break;
    default:
      break;
  }
  showError();
}

void FlowMonitor::ObserveListing(bool writerLive, const std::string& listingError) {
  const base::SteadyTime at = clock_->Monotonic();
  std::lock_guard lk(mu_);
  if (series_.Removed()) return;
  series_.writerLive->Set(writerLive ? 1 : 0);
  listingError_ = listingError;
  showError();
  changes_.clear();
  watch_.ObserveWriter(writerLive, at, changes_);
  report(changes_);
}

void FlowMonitor::Tick() {
  const base::SteadyTime at = clock_->Monotonic();
  std::lock_guard lk(mu_);
  if (series_.Removed()) return;
  // data_ stays empty until a valid data grain has come, so there is nothing to age before that.
  if (data_ && series_.dataCaptionsPresent) {
    // Between grains too: captions count as present only while data came within the last 2 s, and a
    // time code that no grain carries any more does not run.
    data_->Tick(at);
    series_.dataCaptionsPresent->Set(data_->State().CaptionData ? 1 : 0);
    if (at - lastDataAt_ >= playback::kAlarmFresh) series_.dataTimecodeRunning->Set(0);
  }
  changes_.clear();
  watch_.Tick(at, changes_);
  report(changes_);
}

// Waits for an observation in progress to finish with the series; later ones see Removed() and
// return.
void FlowMonitor::Retire() {
  std::lock_guard lk(mu_);
  series_.Remove();
}

bool FlowMonitor::Holds(AlarmKind kind) const {
  std::lock_guard lk(mu_);
  return watch_.Holds(kind);
}

}  // namespace lumetta::probe
