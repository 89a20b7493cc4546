#include "app/loop/playback_threads.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"

namespace lumetta::app {

namespace {

// What a thread sent as its result, when that is an error other than the cancellation.
void logFailure(std::string_view what, base::Chan<base::Error>& result) {
  if (std::optional<base::Error> err = result.TryRecv(); err && *err && !base::IsCancellation(*err))
    base::Logf("{}: {}", what, err->Text());
}

}  // namespace

bool playbackThreads::Stop() {
  if (stopped) return true;
  stopped = true;
  if (cancelRoot) cancelRoot();
  const base::SteadyTime deadline = std::chrono::steady_clock::now() + kShutdownBound;
  std::vector<std::string> stuck;
  for (stoppableThread* t : {&flowList, &verbose, &controller, &playlist}) {
    if (t->joinable() && !t->JoinBefore(deadline)) stuck.push_back(t->name());
  }
  logFailure("playback controller", controllerResult);
  logFailure("playlist runtime", playlistResult);
  if (!stuck.empty()) {
    base::Logf("shutdown: {} did not stop within {}; leaving without waiting for {}", fmt::join(stuck, ", "),
               base::FormatDuration(kShutdownBound), stuck.size() == 1 ? "it" : "them");
    return false;
  }
  // Only now: the workers that fed the sink have all ended with the controller.
  if (playback) {
    if (base::Error err = playback->Close()) base::Logf("close playback: {}", err.Text());
  }
  return true;
}

// _Exit runs no destructors or atexit handlers and need not flush stdio, so both streams are
// flushed by hand first.
void leaveWithoutCleanUps(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace lumetta::app
