#pragma once
// Signal alarms a monitor raises on its own: silence (every channel below -60 dBFS for 2 s), a frozen
// picture (the same picture for 2 s, judged from a sparse sample of the payload) and a black picture
// (mean luma below 5 % for 2 s). Judged on the worker threads from what they read; each alarm writes
// one log line when it starts and one when it ends, and the overlay tags the picture while it lasts.
//
// Typical use:
//   auto alarms = std::make_shared<AlarmStore>(clock, log);
//   auto video = std::make_shared<VideoAlarmSink>(alarms, bridge);        // in the video chain
//   auto audio = std::make_shared<LevelMeterSink>(levels, device, alarms); // silence from the meters
//   AlarmsSnapshot now = alarms->Snapshot();                              // overlay
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/duration.hpp"
#include "base/error.hpp"
#include "playback/contracts.hpp"

namespace lumetta::playback {

inline constexpr std::chrono::seconds kAlarmAfter{2};
inline constexpr double kSilenceAlarmDb = -60.0;
inline constexpr double kBlackLuma = 0.05;  // of the video range, 64 … 940 in ten bits
// A tag stays on the picture only while its feed keeps delivering.
inline constexpr std::chrono::seconds kAlarmFresh{1};

// What raises the alarms; the defaults above unless the command line says otherwise.
struct AlarmThresholds {
  base::Duration holdFor = kAlarmAfter;  // how long a condition holds before it alarms
  double silenceDb = kSilenceAlarmDb;    // every channel's peak below this: silent
  double blackLuma = kBlackLuma;         // mean luma below this (0 … 1 of the video range): black
};

// A condition seen at given times: the alarm starts once it has held for kAlarmAfter and ends the
// first time it no longer holds.
class HeldCondition {
 public:
  enum class Change { None, Started, Ended };
  explicit HeldCondition(base::Duration holdFor = kAlarmAfter) : holdFor_(holdFor) {}
  Change Observe(bool holds, base::SteadyTime at);
  bool Active() const { return active_; }

 private:
  base::Duration holdFor_;
  std::optional<base::SteadyTime> since_;
  bool active_ = false;
};

// A sparse sample of a v210 picture: up to 32 × 18 six-pixel groups spread over it.
struct PictureSample {
  bool valid = false;      // the frame's geometry and payload add up, and it could be read
  bool truncated = false;  // the payload's flow file was cut under the read
  std::uint64_t hash = 0;  // of the sampled groups' bytes
  double meanLuma = 0;     // of the sampled luma, 0 = black (64), 1 = white (940)
};
PictureSample SamplePicture(const VideoFrame& frame);

struct AlarmsSnapshot {
  bool silence = false;  // each: active, and its feed delivered within kAlarmFresh
  bool frozen = false;
  bool black = false;
};

class AlarmStore {
 public:
  using LogFunc = std::function<void(const std::string&)>;
  // The clock must outlive the store.
  AlarmStore(const base::Clock& clock, LogFunc log, const AlarmThresholds& thresholds = {});

  // Audio worker: whether every channel of the batch peaked below kSilenceAlarmDb.
  void ObserveAudioBatch(bool silent);
  // Video worker. ErrMappedFileTruncated when the payload could not be read (nothing is judged).
  base::Error ObserveVideo(const VideoFrame& frame);
  AlarmsSnapshot Snapshot() const;

 private:
  void report(HeldCondition::Change change, std::string_view started, std::string_view name);

  const base::Clock* clock_;
  LogFunc log_;
  AlarmThresholds thresholds_;
  std::string silenceText_, frozenText_, blackText_;  // the start lines, with the thresholds
  mutable std::mutex mu_;
  HeldCondition silence_, frozen_, black_;             // under mu_
  std::optional<std::uint64_t> lastHash_;              // under mu_
  std::optional<base::SteadyTime> audioAt_, videoAt_;  // under mu_: the last observations
};

// Pass-through: judges each grain, then forwards it whatever the alarms say.
class VideoAlarmSink final : public VideoSink {
 public:
  VideoAlarmSink(std::shared_ptr<AlarmStore> alarms, std::shared_ptr<VideoSink> sink)
      : alarms_(std::move(alarms)), sink_(std::move(sink)) {}
  base::Error ConsumeVideo(const base::Token& token, const VideoFrame& frame) override;

 private:
  std::shared_ptr<AlarmStore> alarms_;
  std::shared_ptr<VideoSink> sink_;
};

}  // namespace lumetta::playback
