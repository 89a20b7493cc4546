#pragma once
// The probe's metric families, registered once on one registry, named by Prometheus' conventions:
// the lumetta_ prefix, base units (seconds, dBFS as a ratio's logarithm), _total on counters. Every
// per-flow series carries the labels domain, flow, label and media (FlowSeries adds and removes them).
//
// Adding a per-flow series: a family here, a handle in FlowSeries (added in its constructor, removed
// in Remove), and its update in FlowMonitor.
#include <memory>
#include <string>
#include <string_view>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

namespace lumetta::probe {

struct ProbeMetrics {
  explicit ProbeMetrics(std::shared_ptr<prometheus::Registry> registry);

  std::shared_ptr<prometheus::Registry> registry;

  // Per flow.
  prometheus::Family<prometheus::Gauge>& flowInfo;         // 1, labels format, rate, size, channels
  prometheus::Family<prometheus::Gauge>& writerLive;       // 1 while a writer holds the flow
  prometheus::Family<prometheus::Gauge>& readerUp;         // 1 while the probe's reader delivers
  prometheus::Family<prometheus::Counter>& reconnects;     // failed reader attempts
  prometheus::Family<prometheus::Gauge>& flowError;        // 1, label error: why the flow cannot be read
  prometheus::Family<prometheus::Gauge>& alarm;            // 1 while the alarm holds, label alarm
  prometheus::Family<prometheus::Counter>& grainsRead;     // video
  prometheus::Family<prometheus::Counter>& grainsLost;     // video: indexes passed over
  prometheus::Family<prometheus::Counter>& grainsLate;     // video: read two grain periods or more late
  prometheus::Family<prometheus::Counter>& grainsInvalid;  // video: marked invalid by the writer
  prometheus::Family<prometheus::Counter>& samplesRead;    // audio: sample frames (one per channel)
  prometheus::Family<prometheus::Counter>& samplesLost;    // audio: sample frames passed over
  prometheus::Family<prometheus::Histogram>&
      grainAge;  // seconds from a grain's (or the newest sample's) time to its read, 0 when early
  prometheus::Family<prometheus::Counter>& grainsEarly;  // grains or batches read before their time
  prometheus::Family<prometheus::Gauge>& peakDbfs;       // per channel, over the last second
  prometheus::Family<prometheus::Gauge>& rmsDbfs;        // per channel, over the last second
  // Ancillary data flows: what the last grain decoded to.
  prometheus::Family<prometheus::Gauge>& dataTimecodePresent;  // 1 while grains carry a time code
  prometheus::Family<prometheus::Gauge>& dataTimecodeRunning;  // 1 while it advances a frame a grain
  prometheus::Family<prometheus::Gauge>& dataCaptionsPresent;  // 1 while captions carry data
  prometheus::Family<prometheus::Gauge>& dataAfdCode;          // the AFD code, -1 without AFD
  prometheus::Family<prometheus::Gauge>& dataPackets;          // packets in the last grain
  prometheus::Family<prometheus::Counter>& dataGrainsDamaged;  // grains whose payload did not parse whole

  // Per domain and for the probe itself.
  prometheus::Family<prometheus::Gauge>& domainUp;     // 1 while the domain can be listed
  prometheus::Family<prometheus::Gauge>& domainFlows;  // flows followed
  prometheus::Family<prometheus::Counter>& flowsFound;
  prometheus::Family<prometheus::Counter>& flowsGone;
  prometheus::Family<prometheus::Gauge>& buildInfo;  // 1, label version
};

// The histogram buckets of lumetta_flow_grain_age_seconds: 1 ms to about 4 s.
prometheus::Histogram::BucketBoundaries GrainAgeBuckets();

// A label value that is valid UTF-8 (broken sequences become U+FFFD) and at most kMaxLabelValue
// bytes, so nothing a domain holds can spoil the exposition.
inline constexpr std::size_t kMaxLabelValue = 256;
std::string SafeLabelValue(std::string_view text);

}  // namespace lumetta::probe
