#pragma once
// Audio levels per channel: peak and RMS in dBFS of each batch, a peak hold of two seconds and a
// clip mark, measured on the worker thread from the batches it reads (every channel of the flow,
// up to kMaxMeteredChannels) and published as a snapshot for the overlay.
//
// Typical use:
//   auto levels = std::make_shared<LevelStore>(clock);
//   auto sink = std::make_shared<LevelMeterSink>(levels, deviceSink);   // in the audio chain
//   LevelsSnapshot now = levels->Snapshot();                            // overlay, any thread
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "playback/contracts.hpp"
#include "playback/signal_alarms.hpp"

namespace lumetta::playback {

inline constexpr std::size_t kMaxMeteredChannels = 64;
inline constexpr double kMeterFloorDb = -60.0;  // the bottom of the scale
inline constexpr double kClipDb = -0.1;         // a peak at or above this marks the channel clipped
inline constexpr std::chrono::seconds kPeakHold{2};
inline constexpr double kSilenceDb = -std::numeric_limits<double>::infinity();

// 20·log10(|x|); minus infinity for 0.
double LinearToDb(double linear);

struct BatchLevel {
  double peakDb = kSilenceDb;
  double rmsDb = kSilenceDb;
};

// The peak (largest magnitude) and RMS of `count` float32 samples; a NaN or infinite sample counts
// as full scale so a broken writer shows as clipping, never as silence.
BatchLevel MeasureChannel(std::span<const std::uint8_t> samples, std::uint64_t count);

// Every metered channel of the batch (up to kMaxMeteredChannels) into levels, each read under a
// mapped-read guard: base::ErrMappedFileTruncated when the flow file was cut under the read.
base::Error MeasureBatch(const AudioFrame& batch, std::vector<BatchLevel>& levels);
// Whether every level's peak is below db (true for none; a NaN peak is not below).
bool AllBelow(std::span<const BatchLevel> levels, double db);

struct ChannelLevel {
  double peakDb = kSilenceDb;  // of the last batch
  double rmsDb = kSilenceDb;   // of the last batch
  double holdDb = kSilenceDb;  // the highest peak of the last kPeakHold
  bool clipped = false;        // a peak at or above kClipDb within the last kPeakHold
};

struct LevelsSnapshot {
  std::vector<ChannelLevel> channels;          // empty before the first batch
  std::uint64_t flowChannels = 0;              // the flow may have more than are metered
  std::optional<base::SteadyTime> measuredAt;  // when the last batch was measured
  std::uint64_t batches = 0;
};

// Holds and decays per channel; pure, driven by the times it is given.
class LevelMeter {
 public:
  // Folds one batch's levels in; a change of channel count starts afresh.
  void Observe(std::span<const BatchLevel> batch, std::uint64_t flowChannels, base::SteadyTime at);
  const LevelsSnapshot& State() const { return state_; }

 private:
  LevelsSnapshot state_;
  std::vector<base::SteadyTime> holdAt_;  // when each channel's hold was set
  std::vector<base::SteadyTime> clipAt_;  // when each channel last clipped
};

class LevelStore {
 public:
  // The clock must outlive the store.
  // silenceDb: the level below which every channel must peak for a batch to count as silent.
  explicit LevelStore(const base::Clock& clock, double silenceDb = kSilenceAlarmDb)
      : clock_(&clock), silenceDb_(silenceDb) {}
  // Worker thread: measures the batch and publishes; true when every metered channel peaked
  // below the silence level (or there was none). ErrMappedFileTruncated when the samples could not be
  // read (nothing is published).
  base::Result<bool> ObserveAudio(const AudioFrame& batch);
  LevelsSnapshot Snapshot() const;

 private:
  const base::Clock* clock_;
  double silenceDb_;
  std::vector<BatchLevel> scratch_;  // worker thread only
  mutable std::mutex mu_;
  LevelMeter meter_;  // under mu_
};

// Pass-through: measures each batch, then forwards it whatever the meters say.
class LevelMeterSink final : public AudioSink {
 public:
  // alarms may be empty: no silence alarm.
  LevelMeterSink(std::shared_ptr<LevelStore> levels, std::shared_ptr<AudioSink> sink,
                 std::shared_ptr<AlarmStore> alarms = nullptr)
      : levels_(std::move(levels)), sink_(std::move(sink)), alarms_(std::move(alarms)) {}
  base::Error ConsumeAudio(const base::Token& token, const AudioFrame& frame) override;

 private:
  std::shared_ptr<LevelStore> levels_;
  std::shared_ptr<AudioSink> sink_;
  std::shared_ptr<AlarmStore> alarms_;
};

}  // namespace lumetta::playback
