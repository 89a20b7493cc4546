#pragma once
// Follows every flow of the probe's domains: lists each domain once a period, starts a monitor and
// a reader task for each flow that appears (or only for the flows asked for), tells each monitor what
// the listing says and ticks its alarms, and stops and removes the flows that disappear. One line
// goes to the log per flow found or gone, and per change of a domain's listing error.
//
// Typical use:
//   FlowFollower follower(metrics, domains, {}, mxlLister(), runner, thresholds, clock, mediaClock, log);
//   auto task = base::StartTask([&] { return follower.Run(token, kListingPeriod); });
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/task.hpp"
#include "base/token.hpp"
#include "mxl/flow_listing.hpp"
#include "probe/flow_monitor.hpp"

namespace lumetta::probe {

// New flows show within two periods.
inline constexpr std::chrono::seconds kListingPeriod{1};
// How long a stopping flow's reader may take to end before it is left behind.
inline constexpr std::chrono::milliseconds kReaderStopPatience{500};

using FlowLister = std::function<base::Result<std::vector<mxl::FlowSummary>>(const std::string& domain)>;
// Starts the reader of one flow under token, delivering into the monitor. An error when the task
// cannot be made; the flow is then tried again at the next listing.
using FlowRunner = std::function<base::Result<base::Task>(const base::Token& token, const FlowIdentity& flow,
                                                          std::shared_ptr<FlowMonitor> monitor)>;

// What the flow's summary makes of it.
MediaKind MediaOf(const mxl::FlowSummary& flow);
FlowDescription DescribeFlow(const mxl::FlowSummary& flow);

class FlowFollower {
 public:
  // wanted: the flow ids to follow; empty follows all. The clock must outlive the follower.
  FlowFollower(ProbeMetrics& metrics, std::vector<std::string> domains, std::set<std::string> wanted,
               FlowLister lister, FlowRunner runner, AlarmThresholds thresholds, const base::Clock& clock,
               playback::MediaClock mediaClock, LineLog log);
  ~FlowFollower();  // stops every flow still followed

  // One listing of every domain under the token its readers run under.
  void Step(const base::Token& token);
  // Step, then a period, until the token ends; stops every flow and returns the token's error.
  base::Error Run(const base::Token& token, std::chrono::nanoseconds period);
  // Stops every flow's reader (waiting at most kReaderStopPatience in all) and removes its series.
  void StopAll();

  // The monitors followed now, by domain then flow id (tests).
  std::vector<std::shared_ptr<FlowMonitor>> Followed() const;

 private:
  struct Flow {
    std::shared_ptr<FlowMonitor> monitor;
    std::uint32_t format = 0;
    FlowDescription description;  // what its info series says
    base::CancelFunc cancel;
    base::Task task;  // no thread for a flow that is not read
    bool started = false;
  };
  struct Domain {
    std::string path;
    prometheus::Gauge* up = nullptr;
    prometheus::Gauge* flows = nullptr;
    prometheus::Counter* found = nullptr;
    prometheus::Counter* gone = nullptr;
    std::optional<std::string> error;      // the last listing error logged
    std::map<std::string, Flow> followed;  // by flow id
  };

  void stepDomain(const base::Token& token, Domain& domain);
  void follow(const base::Token& token, Domain& domain, const mxl::FlowSummary& flow);
  void startReader(const base::Token& token, Flow& f);
  // Stops the flows' readers together, then retires their monitors.
  void stop(std::vector<Flow*> flows);

  ProbeMetrics& metrics_;
  std::set<std::string> wanted_;
  FlowLister lister_;
  FlowRunner runner_;
  AlarmThresholds thresholds_;
  const base::Clock* clock_;
  playback::MediaClock mediaClock_;
  LineLog log_;
  std::vector<Domain> domains_;  // the follower's thread only (Followed() aside, under mu_)
  mutable std::mutex mu_;        // held while domains_' flow maps change
};

}  // namespace lumetta::probe
