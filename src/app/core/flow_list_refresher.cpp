/*
 * Lists the wanted domains in a loop on one thread and publishes each result under a mutex for
 * others to copy. SetDomains stores the domains and then signals a one-slot channel; Run wakes on
 * that, on its timer or on the token, and RefreshOnce does the listing.
 */
#include "app/core/flow_list_refresher.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/select.hpp"
#include "base/timer.hpp"

namespace lumetta::app {

FlowListRefresher::FlowListRefresher(Lister lister, LineLog log)
    : lister_(std::move(lister)), log_(std::move(log)) {
  if (!log_) log_ = [](const std::string& line) { base::LogLine(line); };
}

void FlowListRefresher::SetDomains(const std::vector<std::string>& domains) {
  std::vector<std::string> wanted;
  for (const std::string& d : domains) {
    if (!d.empty() && std::find(wanted.begin(), wanted.end(), d) == wanted.end()) wanted.push_back(d);
  }
  {
    std::lock_guard lk(mu_);
    // An unchanged list returns without a signal, so calling this every frame does not restart the
    // listing. Order counts: the same domains swapped are a change.
    if (wanted == snapshot_.entered) return;
    snapshot_.entered = std::move(wanted);
  }
  // Sent after the new list is stored, so the refresh it wakes reads that list. If a signal is
  // already pending, it covers this change too.
  changed_.TrySend(base::Unit{});
}

FlowListSnapshot FlowListRefresher::Snapshot() const {
  std::lock_guard lk(mu_);
  return snapshot_;
}

void FlowListRefresher::RefreshOnce() {
  std::vector<std::string> domains;
  {
    std::lock_guard lk(mu_);
    domains = snapshot_.entered;
  }
  // Listed without the lock: the main thread only ever waits for a copy.
  std::vector<DomainFlows> listed;
  for (const std::string& d : domains) {
    DomainFlows entry{d, {}, {}};
    auto flows = lister_(d);
    if (flows) {
      entry.flows = std::move(*flows);
      mxl::SortForListing(entry.flows);
    } else {
      entry.error = flows.error().Text();
    }
    listed.push_back(std::move(entry));
  }
  logBrokenFlows(listed);
  std::lock_guard lk(mu_);
  // Only the results are replaced: `entered` may have changed during the listing and must keep its
  // newer value.
  snapshot_.domains = std::move(listed);
  ++snapshot_.refreshes;
}

void FlowListRefresher::logBrokenFlows(const std::vector<DomainFlows>& listed) {
  std::map<std::string, std::string> broken;
  for (const DomainFlows& d : listed) {
    for (const mxl::FlowSummary& f : d.flows) {
      if (f.error.empty()) continue;
      std::string key = d.domain + '\n' + f.id;
      auto was = loggedErrors_.find(key);
      if (was == loggedErrors_.end() || was->second != f.error)
        log_(fmt::format("flows in {}: flow {}: {}", d.domain, f.id, f.error));
      broken.emplace(std::move(key), f.error);
    }
  }
  // Built from this listing alone, so a domain whose listing failed also drops its flows' errors,
  // and they are logged again when it next lists.
  loggedErrors_ = std::move(broken);
}

base::Error FlowListRefresher::Run(const base::Token& token, std::chrono::nanoseconds period) {
  while (!token.IsDone()) {
    // A change made before this listing is part of it.
    changed_.TryRecv();
    RefreshOnce();
    // The period starts after the listing ends: with 2 s and a listing that takes 3 s, one starts
    // every 5 s.
    base::Timer next(period, token.Clock());
    base::Select().Recv(next.C(), [](auto) {}).Recv(changed_, [](auto) {}).Done(token, [] {}).Wait();
  }
  return token.Err();
}

FlowListRefresher::Lister mxlFlowLister() {
  return [](const std::string& domain) { return mxl::ListFlows(domain); };
}

}  // namespace lumetta::app
