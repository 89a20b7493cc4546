#pragma once
// The settings panel's "Flows" list: the flows of the domains entered in the feed editor, listed
// on a thread of its own every two seconds (and at once when the domains change), so a slow or
// hanging domain never holds up a frame. A flow that cannot be read is logged once, and again only
// when the reason changes or after it was readable or gone in between, not at every listing.
//
// Typical use:
//   FlowListRefresher flows(mxlFlowLister());
//   std::thread t([&] { flows.Run(token, kFlowListPeriod); });
//   // each overlay frame, on the main thread:
//   flows.SetDomains({state.videoDomain, state.audioDomain});
//   DrawFlowList(state, flows.Snapshot());
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/chan.hpp"
#include "base/error.hpp"
#include "base/token.hpp"
#include "mxl/flow_listing.hpp"

namespace lumetta::app {

inline constexpr std::chrono::seconds kFlowListPeriod{2};

struct DomainFlows {
  std::string domain;
  std::string error;                    // the listing failed: why (the flows are then empty)
  std::vector<mxl::FlowSummary> flows;  // ordered by group, then label
};

struct FlowListSnapshot {
  std::vector<std::string> entered;  // the domains set now, listed or not yet
  std::vector<DomainFlows> domains;  // in the order the domains were set; empty before the first listing
  std::uint64_t refreshes = 0;       // how many listings were published
};

class FlowListRefresher {
 public:
  using Lister = std::function<base::Result<std::vector<mxl::FlowSummary>>(const std::string& domain)>;
  using LineLog = std::function<void(const std::string& line)>;

  // log takes the lines about broken flows; the application's log when not given.
  explicit FlowListRefresher(Lister lister, LineLog log = {});

  // Main thread. Empty and repeated domains are dropped; a change wakes the refresh at once.
  void SetDomains(const std::vector<std::string>& domains);
  // Any thread: a copy of the last listing.
  FlowListSnapshot Snapshot() const;

  // Lists the current domains once and publishes the result.
  void RefreshOnce();
  // Refresh thread: RefreshOnce, then waits for the period, a domain change or the token's end;
  // returns the token's error.
  base::Error Run(const base::Token& token, std::chrono::nanoseconds period);

 private:
  // Logs the flows whose error is new since the last listing, and forgets the mended ones.
  void logBrokenFlows(const std::vector<DomainFlows>& listed);

  Lister lister_;
  LineLog log_;
  std::map<std::string, std::string> loggedErrors_;  // by domain and flow id; refresh thread only
  base::Chan<base::Unit> changed_{1};  // a pending "domains changed"; never blocks the main thread
  mutable std::mutex mu_;
  FlowListSnapshot snapshot_;  // under mu_; entered is written by SetDomains
};

// The listing of src/mxl.
FlowListRefresher::Lister mxlFlowLister();

}  // namespace lumetta::app
