#pragma once
// What the monitor knows of its ancillary data feed: the worker's latest status and the decoded
// state of the grains it delivered (time code, captions, AFD, packets, damage and the data alarms).
// The data worker writes it (as its sink and through its status observer); the overlay, the
// statistics line and the playlist read copies.
//
// Typical use:
//   auto data = std::make_shared<DataStore>(clock, log);
//   worker = NewDataWorker(factory, data, retry, decide, [data](const Status& s) { data->ObserveStatus(s);
//   }); DataSnapshot now = data->Snapshot();   // any thread
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "anc/data_tracker.hpp"
#include "base/clock.hpp"
#include "playback/data_contracts.hpp"
#include "playback/status.hpp"

namespace lumetta::playback {

struct DataSnapshot {
  bool HasStatus = false;
  playback::Status Status;  // of the data worker; Feed says which flow
  bool HasData = false;     // a grain of the current feed was decoded
  std::string Label;        // of the flow, from its grains
  std::uint64_t Index = 0;  // of the last grain decoded
  std::int64_t RateNumerator = 0, RateDenominator = 0;
  std::uint64_t InvalidGrains = 0;  // flagged invalid by the writer (not decoded)
  anc::DataState State;             // alarms are current at the snapshot's time
};

class DataStore final : public DataSink {
 public:
  using LogFunc = std::function<void(const std::string&)>;
  // The clock must outlive the store; log receives one line per alarm start and end.
  DataStore(const base::Clock& clock, LogFunc log) : clock_(&clock), log_(std::move(log)) {}

  // The data worker's thread: decodes the grain and judges the alarms.
  base::Error ConsumeData(const base::Token& token, const DataFrame& frame) override;
  // The data worker's status observer. A new feed starts from nothing decoded.
  void ObserveStatus(const Status& status);
  // Any thread. Time passing without grains is taken into account (the captions-lost alarm).
  DataSnapshot Snapshot() const;

 private:
  void report(const std::vector<anc::DataAlarmChange>& changes) const;

  const base::Clock* clock_;
  LogFunc log_;
  mutable std::mutex mu_;
  mutable DataSnapshot snap_;                        // under mu_; Snapshot refreshes its alarms
  mutable std::optional<anc::DataTracker> tracker_;  // under mu_; made for the rate of the grains
};

// "alarm: timecode stopped", "alarm: timecode stopped ended", ...
std::string DataAlarmLogLine(const anc::DataAlarmChange& change);

}  // namespace lumetta::playback
