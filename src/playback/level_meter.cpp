/*
 * Turns batches of float32 audio into decibel levels per channel and passes the batches on.
 * LevelMeterSink hands each batch to LevelStore, which measures it through MeasureBatch into
 * scratch space and only then takes the lock to fold the result into LevelMeter. The meter's state
 * carries peak holds and clip marks from one batch to the next. Snapshot copies that state under
 * the same lock, so a reader waits for the fold but not for the measuring.
 */
#include "playback/level_meter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/mapped_read.hpp"

namespace lumetta::playback {

double LinearToDb(double linear) {
  const double a = std::fabs(linear);
  return a > 0 ? 20.0 * std::log10(a) : kSilenceDb;
}

BatchLevel MeasureChannel(std::span<const std::uint8_t> samples, std::uint64_t count) {
  // The declared count is capped by the bytes present, and a trailing partial sample is dropped:
  // count 10 with 18 bytes reads 4 samples. With none, both levels stay at silence and the
  // division by n is never reached.
  const std::uint64_t n = std::min<std::uint64_t>(count, samples.size() / 4);
  if (n == 0) return {};
  double peak = 0, sumSquares = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    float v;
    std::memcpy(&v, samples.data() + i * 4, 4);  // shared memory need not be aligned for float
    double a = std::fabs(static_cast<double>(v));
    if (!std::isfinite(a)) a = 1.0;
    peak = std::max(peak, a);
    sumSquares += a * a;
  }
  return BatchLevel{LinearToDb(peak), LinearToDb(std::sqrt(sumSquares / static_cast<double>(n)))};
}

void LevelMeter::Observe(std::span<const BatchLevel> batch, std::uint64_t flowChannels, base::SteadyTime at) {
  // flowChannels is compared too because metering is capped: a flow going from 70 to 80 channels
  // still gives 64 levels, yet the old holds must go. The batches counter runs on.
  if (state_.channels.size() != batch.size() || state_.flowChannels != flowChannels) {
    state_.channels.assign(batch.size(), ChannelLevel{});
    holdAt_.assign(batch.size(), at);
    clipAt_.assign(batch.size(), at);
    state_.flowChannels = flowChannels;
  }
  for (std::size_t c = 0; c < batch.size(); ++c) {
    ChannelLevel& ch = state_.channels[c];
    ch.peakDb = batch[c].peakDb;
    ch.rmsDb = batch[c].rmsDb;
    // A higher peak takes the hold at once; an expired hold falls to the current peak.
    if (ch.peakDb >= ch.holdDb || at - holdAt_[c] >= kPeakHold) {
      ch.holdDb = ch.peakDb;
      holdAt_[c] = at;
    }
    // Each clipping batch renews the mark's time: after a last clip at 10 s the mark survives a
    // quieter batch at 11.9 s and is cleared by one at 12 s.
    if (ch.peakDb >= kClipDb) {
      ch.clipped = true;
      clipAt_[c] = at;
    } else if (ch.clipped && at - clipAt_[c] >= kPeakHold) {
      ch.clipped = false;
    }
  }
  state_.measuredAt = at;
  ++state_.batches;
}

base::Error MeasureBatch(const AudioFrame& batch, std::vector<BatchLevel>& levels) {
  const std::size_t metered = std::min<std::size_t>(
      {batch.Samples.size(),
       static_cast<std::size_t>(std::min<std::uint64_t>(batch.Channels, kMaxMeteredChannels))});
  levels.resize(metered);
  for (std::size_t c = 0; c < metered; ++c) {
    // The samples may be a flow's shared memory: a file cut under them is reported, never a signal.
    base::MappedReadGuard mapped(batch.Samples[c]);
    levels[c] = MeasureChannel(batch.Samples[c], batch.SampleCount);
    if (mapped.Faulted()) return base::ErrMappedFileTruncated;
  }
  return {};
}

bool AllBelow(std::span<const BatchLevel> levels, double db) {
  return std::all_of(levels.begin(), levels.end(), [db](const BatchLevel& l) { return !(l.peakDb >= db); });
}

base::Result<bool> LevelStore::ObserveAudio(const AudioFrame& batch) {
  if (base::Error err = MeasureBatch(batch, scratch_)) return base::Fail(err);
  const base::SteadyTime at = clock_->Monotonic();
  const bool silent = AllBelow(scratch_, silenceDb_);
  std::lock_guard lk(mu_);
  meter_.Observe(scratch_, batch.Channels, at);
  return silent;
}

LevelsSnapshot LevelStore::Snapshot() const {
  std::lock_guard lk(mu_);
  return meter_.State();
}

base::Error LevelMeterSink::ConsumeAudio(const base::Token& token, const AudioFrame& frame) {
  if (levels_) {
    auto silent = levels_->ObserveAudio(frame);
    // A failed measurement ends here, so neither the alarms nor the wrapped sink receive the
    // batch.
    if (!silent) return silent.error();
    if (alarms_) alarms_->ObserveAudioBatch(*silent);
  }
  return sink_->ConsumeAudio(token, frame);
}

}  // namespace lumetta::playback
