#pragma once
// Reads series back from a registry as a scrape would see them.
#include <map>
#include <optional>
#include <string>

#include <prometheus/registry.h>

namespace lumetta::probe::testing {

using LabelSet = std::map<std::string, std::string>;

// The value of the series `name` whose labels include `labels` (a histogram's count for a
// histogram); nullopt when no such series exists.
inline std::optional<double> Value(prometheus::Registry& registry, const std::string& name,
                                   const LabelSet& labels = {}) {
  for (const prometheus::MetricFamily& family : registry.Collect()) {
    if (family.name != name) continue;
    for (const prometheus::ClientMetric& m : family.metric) {
      bool match = true;
      for (const auto& [k, v] : labels) {
        bool found = false;
        for (const prometheus::ClientMetric::Label& l : m.label)
          found = found || (l.name == k && l.value == v);
        match = match && found;
      }
      if (!match) continue;
      switch (family.type) {
        case prometheus::MetricType::Counter:
          return m.counter.value;
        case prometheus::MetricType::Gauge:
          return m.gauge.value;
        case prometheus::MetricType::Histogram:
          return static_cast<double>(m.histogram.sample_count);
        default:
          return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

// How many series of the registry carry the label flow=`flow`.
inline std::size_t SeriesOfFlow(prometheus::Registry& registry, const std::string& flow) {
  std::size_t n = 0;
  for (const prometheus::MetricFamily& family : registry.Collect())
    for (const prometheus::ClientMetric& m : family.metric)
      for (const prometheus::ClientMetric::Label& l : m.label) n += l.name == "flow" && l.value == flow;
  return n;
}

}  // namespace lumetta::probe::testing
