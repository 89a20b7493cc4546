/*
 * Keeps the followed flows in step with what the listings report. Each Step lists the domains in
 * turn; stepDomain compares the result with the domain's map, follows new flows, replaces changed
 * ones, removes missing ones and ticks the monitors that remain. A flow leaves the map only after
 * stop has cancelled its reader, waited for it and retired its monitor. Step, StopAll and Followed
 * take the mutex, and the private helpers rely on it being held.
 */
#include "probe/flow_follower.hpp"

#include <fmt/format.h>

#include "base/pause.hpp"
#include "mxl/records.hpp"

namespace lumetta::probe {

MediaKind MediaOf(const mxl::FlowSummary& flow) {
  if (flow.format == mxl::MXL_DATA_FORMAT_VIDEO) return MediaKind::Video;
  if (flow.format == mxl::MXL_DATA_FORMAT_AUDIO) return MediaKind::Audio;
  if (flow.format == mxl::MXL_DATA_FORMAT_DATA) return MediaKind::Data;
  return MediaKind::Other;
}

FlowDescription DescribeFlow(const mxl::FlowSummary& flow) {
  FlowDescription d;
  d.format = mxl::FlowFormatText(flow);
  // A zero in either part gives no usable rate; the field stays empty and the log line leaves it
  // out.
  if (flow.rate.numerator != 0 && flow.rate.denominator != 0)
    d.rate = fmt::format("{}/{}", flow.rate.numerator, flow.rate.denominator);
  const MediaKind media = MediaOf(flow);
  if (media == MediaKind::Video && flow.width && flow.height)
    d.size = fmt::format("{}x{}", flow.width, flow.height);
  if (media == MediaKind::Audio && flow.channelCount) d.channels = std::to_string(flow.channelCount);
  return d;
}

namespace {

// "video/v210 1920x1080 50/1", "audio/float32 2 ch 48000/1".
std::string describeForLog(const FlowDescription& d) {
  std::string out = d.format.empty() ? "unknown format" : d.format;
  if (!d.size.empty()) out += " " + d.size;
  if (!d.channels.empty()) out += " " + d.channels + " ch";
  if (!d.rate.empty()) out += " " + d.rate;
  return out;
}

}  // namespace

FlowFollower::FlowFollower(ProbeMetrics& metrics, std::vector<std::string> domains,
                           std::set<std::string> wanted, FlowLister lister, FlowRunner runner,
                           AlarmThresholds thresholds, const base::Clock& clock,
                           playback::MediaClock mediaClock, LineLog log)
    : metrics_(metrics),
      wanted_(std::move(wanted)),
      lister_(std::move(lister)),
      runner_(std::move(runner)),
      thresholds_(thresholds),
      clock_(&clock),
      mediaClock_(std::move(mediaClock)),
      log_(std::move(log)) {
  for (std::string& path : domains) {
    Domain d;
    // Built before the path is moved into the domain below, which would leave nothing to label.
    const prometheus::Labels labels{{"domain", SafeLabelValue(path)}};
    d.path = std::move(path);
    d.up = &metrics_.domainUp.Add(labels);
    d.flows = &metrics_.domainFlows.Add(labels);
    d.found = &metrics_.flowsFound.Add(labels);
    d.gone = &metrics_.flowsGone.Add(labels);
    domains_.push_back(std::move(d));
  }
}

FlowFollower::~FlowFollower() {
  StopAll();
}

void FlowFollower::Step(const base::Token& token) {
  // Held for the whole round, listing and reader joins included, so StopAll and Followed wait
  // until the round is over.
  std::lock_guard lk(mu_);
  for (Domain& d : domains_) stepDomain(token, d);
}

void FlowFollower::stepDomain(const base::Token& token, Domain& domain) {
  base::Result<std::vector<mxl::FlowSummary>> listed = lister_(domain.path);
  if (!listed) {
    domain.up->Set(0);
    const std::string why = listed.error().Text();
    if (domain.error != why && log_) log_(fmt::format("domain {}: {}", domain.path, why));
    // Remembering the text keeps a listing that fails again for the same reason to one log line; a
    // different reason is logged anew.
    domain.error = why;
    // A failed listing does not tell which flows are gone, so all stay followed, and ticking lets
    // their alarms go on with time.
    for (auto& [id, f] : domain.followed) f.monitor->Tick();
    return;
  }
  if (domain.error && log_) log_(fmt::format("domain {}: listed again", domain.path));
  domain.error.reset();
  domain.up->Set(1);

  std::set<std::string> present;
  for (const mxl::FlowSummary& flow : *listed) {
    if (!wanted_.empty() && !wanted_.contains(flow.id)) continue;
    // Recorded before the flow is compared or followed; otherwise the removal pass below would
    // drop it again in the same round.
    present.insert(flow.id);
    auto it = domain.followed.find(flow.id);
    // While the summary carries an error, only format and label are compared. A change of rate or
    // size alone is then noticed at the next listing without an error.
    if (it != domain.followed.end() &&
        (it->second.format != flow.format || it->second.monitor->Identity().label != flow.label ||
         (flow.error.empty() && it->second.description != DescribeFlow(flow)))) {
      // Replaced under the same id by a flow of another kind, name, rate or size (a writer started
      // again with another format): gone, then found again, so its info series says what it is.
      if (log_) log_(fmt::format("flow gone: {} (replaced)", FlowName(it->second.monitor->Identity())));
      stop({&it->second});
      domain.followed.erase(it);
      domain.gone->Increment();
      // Lets the next block follow the flow as a new one in this same round.
      it = domain.followed.end();
    }
    if (it == domain.followed.end()) {
      follow(token, domain, flow);
      continue;
    }
    Flow& f = it->second;
    f.monitor->ObserveListing(flow.active, flow.error);
    // Gives another try to a flow whose reader has not started, be it for an error in its summary
    // or a failed runner call.
    if (!f.started && flow.error.empty()) startReader(token, f);
  }

  // Collected first, so that one stop call covers them all under a shared deadline. The pointers
  // stay valid because the map is not changed until erase_if.
  std::vector<Flow*> leaving;
  for (auto& [id, f] : domain.followed) {
    if (present.contains(id)) continue;
    if (log_) log_(fmt::format("flow gone: {}", FlowName(f.monitor->Identity())));
    leaving.push_back(&f);
  }
  stop(leaving);
  std::erase_if(domain.followed, [&](const auto& entry) { return !present.contains(entry.first); });
  domain.gone->Increment(static_cast<double>(leaving.size()));

  for (auto& [id, f] : domain.followed) f.monitor->Tick();
  domain.flows->Set(static_cast<double>(domain.followed.size()));
}

// The id must not be in the map yet: emplace would keep the old entry and drop the new monitor,
// perhaps with its reader already started.
void FlowFollower::follow(const base::Token& token, Domain& domain, const mxl::FlowSummary& flow) {
  FlowIdentity identity{domain.path, flow.id, flow.label, MediaOf(flow)};
  const FlowDescription description = DescribeFlow(flow);
  Flow f;
  f.format = flow.format;
  f.description = description;
  f.monitor =
      std::make_shared<FlowMonitor>(metrics_, identity, description, thresholds_, *clock_, mediaClock_, log_);
  if (log_) log_(fmt::format("flow found: {}: {}", FlowName(identity), describeForLog(description)));
  domain.found->Increment();
  f.monitor->ObserveListing(flow.active, flow.error);
  if (flow.error.empty()) startReader(token, f);
  domain.followed.emplace(flow.id, std::move(f));
}

void FlowFollower::startReader(const base::Token& token, Flow& f) {
  // Such flows have a monitor but no reader. started stays false, so later listings without an
  // error come back here and return at once.
  if (f.monitor->Identity().media == MediaKind::Other || !runner_) return;
  // Each reader gets its own child token: cancel ends this reader alone, while the end of the
  // parent token ends them all.
  auto [child, cancel] = base::WithCancel(token);
  base::Result<base::Task> task = runner_(child, f.monitor->Identity(), f.monitor);
  if (!task) {
    cancel();
    if (log_)
      log_(fmt::format("flow {}: start reader: {}", FlowName(f.monitor->Identity()), task.error().Text()));
    return;
  }
  f.cancel = std::move(cancel);
  f.task = std::move(*task);
  f.started = true;
}

void FlowFollower::stop(std::vector<Flow*> flows) {
  // All are cancelled before the first join, so the readers wind down side by side. Ten slow
  // readers share one wait of 500 ms instead of adding up to five seconds.
  for (Flow* f : flows)
    if (f->cancel) f->cancel();
  const base::SteadyTime deadline = std::chrono::steady_clock::now() + kReaderStopPatience;
  for (Flow* f : flows) {
    // log_ is tested last, so the join takes place even without a log.
    if (f->task.Joinable() && !f->task.JoinBefore(deadline) && log_)
      log_(fmt::format("flow {}: reader did not stop; left behind", FlowName(f->monitor->Identity())));
    // Also done for a reader left behind; what it still delivers is dropped once the series are
    // removed.
    f->monitor->Retire();
  }
}

// Can be repeated: after Run has called it, the destructor's call finds empty maps. The gone
// counters do not move here, as they count only flows that a listing replaced or no longer showed.
void FlowFollower::StopAll() {
  std::lock_guard lk(mu_);
  std::vector<Flow*> all;
  for (Domain& d : domains_)
    for (auto& [id, f] : d.followed) all.push_back(&f);
  stop(all);
  for (Domain& d : domains_) {
    d.followed.clear();
    d.flows->Set(0);
  }
}

base::Error FlowFollower::Run(const base::Token& token, std::chrono::nanoseconds period) {
  while (!token.IsDone()) {
    Step(token);
    if (base::Pause(token, period)) break;
  }
  StopAll();
  return token.Err();
}

std::vector<std::shared_ptr<FlowMonitor>> FlowFollower::Followed() const {
  std::lock_guard lk(mu_);
  std::vector<std::shared_ptr<FlowMonitor>> out;
  for (const Domain& d : domains_)
    for (const auto& [id, f] : d.followed) out.push_back(f.monitor);
  return out;
}

}  // namespace lumetta::probe
