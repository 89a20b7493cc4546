#include "probe/probe_run.hpp"

#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include <fmt/format.h>
#include <prometheus/exposer.h>

#include "base/log.hpp"
#include "base/task.hpp"
#include "lumetta/version.hpp"
#include "mxl/api.hpp"
#include "probe/flow_follower.hpp"
#include "probe/flow_readers.hpp"

namespace lumetta::probe {
namespace {

// How long after a signal the reader threads may take to end; the whole stop stays within a second.
constexpr std::chrono::milliseconds kStopPatience{800};

// Waits up to 100 ms for SIGINT or SIGTERM; the signal taken, or 0.
int takeSignal(const sigset_t& signals) {
  timespec t{0, 100'000'000};
  const int sig = sigtimedwait(&signals, nullptr, &t);
  return sig == SIGINT || sig == SIGTERM ? sig : 0;
}

}  // namespace

int RunProbe(const ProbeConfig& config) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto registry = std::make_shared<prometheus::Registry>();
  ProbeMetrics metrics(registry);
  metrics.buildInfo.Add({{"version", std::string(kVersion)}}).Set(1);

  std::unique_ptr<prometheus::Exposer> exposer;
  try {
    exposer = std::make_unique<prometheus::Exposer>(config.listen.BindText(), 2);
  } catch (const std::exception& e) {
    base::Logf("cannot serve metrics on {} (a port in use, or an address not of this host?): {}",
               config.listen.BindText(), e.what());
    return 1;
  }
  exposer->RegisterCollectable(registry);
  const std::vector<int> ports = exposer->GetListeningPorts();
  ListenAddress bound = config.listen;
  if (!ports.empty()) bound.port = static_cast<std::uint16_t>(ports.front());
  base::Logf("serving metrics at http://{}/metrics", bound.BindText());

  auto [token, cancel] = base::WithCancel(base::Token());
  FlowFollower follower(
      metrics, config.domains, config.flows, [](const std::string& d) { return mxl::ListFlows(d); },
      MxlFlowRunner(), config.thresholds, base::SystemClock(),
      [] { return static_cast<std::int64_t>(mxl::mxlGetTime()); },
      [](const std::string& l) { base::LogLine(l); });
  auto task = base::StartTask([&, t = token] { return follower.Run(t, kListingPeriod); });
  if (!task) {
    base::Logf("start follower: {}", task.error().Text());
    return 1;
  }
  for (;;) {
    if (const int sig = takeSignal(signals)) {
      base::Logf("stopping on {}", sig == SIGINT ? "SIGINT" : "SIGTERM");
      break;
    }
    if (task->Result().TryRecv()) break;  // the follower never ends by itself; stop if it does
  }
  cancel();
  if (!task->JoinBefore(std::chrono::steady_clock::now() + kStopPatience))
    base::LogLine("readers did not stop in time; exiting without them");
  // Every reader has let go of its flow. The metrics server is not stopped: its stop waits up to a
  // second for its listener thread, and the kernel closes the socket at exit anyway.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace lumetta::probe
