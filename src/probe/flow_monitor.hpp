#pragma once
// Everything the probe knows about one followed flow: what its reader delivers (through the sinks
// below, on the flow's worker thread), what the flow listing says (follower thread), the alarms
// judged from both, and their series and log lines. Cheap per grain: the picture is sampled
// sparsely and the audio measured in place; nothing is copied.
//
// Typical use:
//   auto monitor = std::make_shared<FlowMonitor>(metrics, identity, description, thresholds, clock,
//                                                mediaClock, log);
//   auto sink = std::make_shared<MonitorVideoSink>(monitor);   // the video worker's sink
//   monitor->ObserveListing(summary); monitor->Tick();        // follower, once a second
//   monitor->Retire();                                        // the flow is gone: series removed
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "anc/data_tracker.hpp"
#include "base/clock.hpp"
#include "playback/contracts.hpp"
#include "playback/data_contracts.hpp"
#include "playback/latency.hpp"
#include "playback/level_meter.hpp"
#include "playback/status.hpp"
#include "probe/flow_series.hpp"
#include "probe/flow_watch.hpp"

namespace lumetta::probe {

using LineLog = std::function<void(const std::string& line)>;

// Levels are published over windows of this length.
inline constexpr std::chrono::seconds kLevelWindow{1};
// An index jump longer than this much media time is a new start of the flow, not a loss.
inline constexpr std::chrono::seconds kLongestCountedGap{10};

class FlowMonitor {
 public:
  // The clock must outlive the monitor; log receives one line per alarm start and end.
  FlowMonitor(ProbeMetrics& metrics, FlowIdentity identity, const FlowDescription& description,
              AlarmThresholds thresholds, const base::Clock& clock, playback::MediaClock mediaClock,
              LineLog log);

  // Worker thread. base::ErrMappedFileTruncated when the flow file was cut under the read (the
  // worker then reconnects); nothing is counted for such a grain or batch.
  base::Error ObserveVideo(const playback::VideoFrame& frame);
  base::Error ObserveAudio(const playback::AudioFrame& batch);
  // A data grain, already copied out of shared memory by the reader: decoded before the lock.
  base::Error ObserveData(const playback::DataFrame& grain);
  void ObserveStatus(const playback::Status& status);
  // Follower thread: whether a writer holds the flow, and why the listing cannot read it ("" when
  // it can).
  void ObserveListing(bool writerLive, const std::string& listingError);
  void Tick();
  // Removes the series; observations after it change nothing. Alarms still holding are not logged
  // as ended: the flow's gone line says it.
  void Retire();

  bool Holds(AlarmKind kind) const;
  const FlowIdentity& Identity() const { return identity_; }

 private:
  void report(const std::vector<AlarmChange>& changes);  // under mu_
  void observeAge(std::int64_t ns);                      // under mu_
  void showError();                                      // under mu_
  // Whether media ending before index `end` is news: not read already, as a reader reopened on a
  // flow whose writer stopped reads the last of it again. Under mu_.
  bool news(std::uint64_t end, std::int64_t num, std::int64_t den);

  const FlowIdentity identity_;
  const base::Clock* clock_;
  playback::MediaClock mediaClock_;
  LineLog log_;
  const double silenceDb_;
  std::vector<playback::BatchLevel> scratch_;  // worker thread only

  mutable std::mutex mu_;
  FlowSeries series_;  // under mu_, like everything below
  FlowWatch watch_;
  std::vector<AlarmChange> changes_;
  std::optional<std::uint64_t> nextIndex_;   // the index that follows the last read
  std::optional<std::uint64_t> highestEnd_;  // the end of the newest media read
  struct LevelWindow {
    double peak = 0;        // linear
    double sumSquares = 0;  // linear, over `samples`
    std::uint64_t samples = 0;
  };
  std::vector<LevelWindow> levels_;
  std::optional<base::SteadyTime> levelWindowAt_;
  std::string listingError_, readerError_;
  std::optional<anc::DataTracker> data_;  // data flows: the decoded state, made for the grains' rate
  base::SteadyTime lastDataAt_{};         // data flows: when the last decoded grain was read
};

// The worker's sink, whichever the flow's kind: each grain or batch goes to the monitor, and
// nothing further.
class MonitorSink final : public playback::VideoSink, public playback::AudioSink, public playback::DataSink {
 public:
  explicit MonitorSink(std::shared_ptr<FlowMonitor> monitor) : monitor_(std::move(monitor)) {}
  base::Error ConsumeVideo(const base::Token&, const playback::VideoFrame& frame) override {
    return monitor_->ObserveVideo(frame);
  }
  base::Error ConsumeAudio(const base::Token&, const playback::AudioFrame& batch) override {
    return monitor_->ObserveAudio(batch);
  }
  base::Error ConsumeData(const base::Token&, const playback::DataFrame& grain) override {
    return monitor_->ObserveData(grain);
  }

 private:
  std::shared_ptr<FlowMonitor> monitor_;
};

// Grains (or samples) passed over between the index expected next and the one read, at num/den per
// second: zero when the read follows on, goes back, or jumps further than kLongestCountedGap.
std::uint64_t CountedGap(std::uint64_t expected, std::uint64_t read, std::int64_t num, std::int64_t den);

// "alarm: <domain> <flow> <label>: silence started" / "… ended after 12.4s" (tenths of a second).
std::string AlarmLine(const FlowIdentity& flow, const AlarmChange& change);
// The flow as log lines name it: "<domain> <flow> <label>", "-" for an empty label.
std::string FlowName(const FlowIdentity& flow);

}  // namespace lumetta::probe
