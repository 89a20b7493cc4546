#pragma once
// The series of one followed flow, added to the probe's families with the flow's labels and removed
// together when the flow is gone. Not thread-safe: its FlowMonitor calls it under its lock.
#include <cstdint>
#include <string>
#include <vector>

#include "probe/flow_watch.hpp"
#include "probe/probe_metrics.hpp"

namespace lumetta::probe {

struct FlowIdentity {
  std::string domain;
  std::string flow;   // canonical UUID text
  std::string label;  // from the definition; may be empty
  MediaKind media = MediaKind::Other;
};

// "video", "audio", "data" (ancillary data), or "unknown" for a flow whose record cannot be read.
std::string_view MediaName(MediaKind media);

// What the flow's info series says.
struct FlowDescription {
  std::string format;    // "video/v210", "audio/float32", ...
  std::string rate;      // "50/1", "48000/1"; empty when unknown
  std::string size;      // "1920x1080" for video
  std::string channels;  // "2" for audio
  bool operator==(const FlowDescription&) const = default;
};

class FlowSeries {
 public:
  FlowSeries(ProbeMetrics& metrics, const FlowIdentity& identity, const FlowDescription& description);
  ~FlowSeries();  // removes what is still registered
  FlowSeries(const FlowSeries&) = delete;
  FlowSeries& operator=(const FlowSeries&) = delete;

  void SetAlarm(AlarmKind kind, bool holds);
  // "" clears the error series; another text replaces it.
  void SetError(const std::string& error);
  // The level series of the first `channels` channels (at most kMaxMeteredChannels), made on demand.
  void SetLevel(std::size_t channel, double peakDb, double rmsDb);

  // Removes every series of the flow; the handles are unusable afterwards.
  void Remove();
  bool Removed() const { return removed_; }

  prometheus::Gauge* writerLive = nullptr;
  prometheus::Gauge* readerUp = nullptr;
  prometheus::Counter* reconnects = nullptr;
  prometheus::Counter* grainsRead = nullptr;  // video and data; grainsInvalid too, the others video only
  prometheus::Counter* grainsLost = nullptr;
  prometheus::Counter* grainsLate = nullptr;
  prometheus::Counter* grainsInvalid = nullptr;
  prometheus::Counter* samplesRead = nullptr;  // audio only, like the next one
  prometheus::Counter* samplesLost = nullptr;
  prometheus::Histogram* grainAge = nullptr;   // video, audio and data
  prometheus::Counter* grainsEarly = nullptr;  // video, audio and data
  // Ancillary data only: what the last grain decoded to, and the grains whose payload was damaged.
  prometheus::Gauge* dataTimecodePresent = nullptr;
  prometheus::Gauge* dataTimecodeRunning = nullptr;
  prometheus::Gauge* dataCaptionsPresent = nullptr;
  prometheus::Gauge* dataAfdCode = nullptr;  // -1 without AFD
  prometheus::Gauge* dataPackets = nullptr;
  prometheus::Counter* dataGrainsDamaged = nullptr;

 private:
  ProbeMetrics& metrics_;
  prometheus::Labels labels_;
  FlowIdentity identity_;
  prometheus::Gauge* info_ = nullptr;
  std::vector<prometheus::Gauge*> alarms_;  // by AlarmKind; null where it does not apply
  prometheus::Gauge* error_ = nullptr;
  std::string errorText_;
  std::vector<prometheus::Gauge*> peak_, rms_;  // by channel
  bool removed_ = false;
};

}  // namespace lumetta::probe
