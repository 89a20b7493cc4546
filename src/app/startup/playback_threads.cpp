/*
 * Ends the playback threads under one shared time bound and closes the audio sink after them. Stop
 * cancels the root token, joins the running tasks, logs how the controller and the playlist ended,
 * and closes the sink when no join timed out. If one did, the caller leaves through
 * leaveWithoutCleanUps instead of releasing objects.
 */
#include "app/startup/playback_threads.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"

namespace lumetta::app {

namespace {

// What a thread returned, when that is an error other than the cancellation.
void logFailure(std::string_view what, const base::Task& task) {
  if (task.Result().IsNil()) return;
  // Taken without waiting, so a thread that is still stuck cannot hold up the shutdown here.
  if (std::optional<base::Error> err = task.Result().TryRecv(); err && *err && !base::IsCancellation(*err))
    base::Logf("{}: {}", what, err->Text());
}

}  // namespace

bool playbackThreads::Stop() {
  if (stopped) return true;
  stopped = true;
  if (cancelRoot) cancelRoot();
  // One deadline for the whole set: if the first join takes 500 ms, the others share the remaining
  // 300 ms.
  const base::SteadyTime deadline = std::chrono::steady_clock::now() + kShutdownBound;
  std::vector<std::string> stuck;
  const std::pair<const char*, base::Task*> threads[] = {
      {"flow listing", &flowList},          {"verbose report", &verbose},    {"data feed", &data},
      {"playback controller", &controller}, {"playlist runtime", &playlist},
  };
  for (auto [name, t] : threads) {
    if (t->Joinable() && !t->JoinBefore(deadline)) stuck.push_back(name);
  }
  for (base::Task& t : tileData) {
    if (t.Joinable() && !t.JoinBefore(deadline)) stuck.push_back("tile data feed");
  }
  for (base::Task& t : tileMeters) {
    if (t.Joinable() && !t.JoinBefore(deadline)) stuck.push_back("tile meter");
  }
  logFailure("playback controller", controller);
  logFailure("playlist runtime", playlist);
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

void leaveWithoutCleanUps(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit runs no destructors and no atexit handlers, and need not flush stdio, hence the two
  // flushes before it.
  std::_Exit(status);
}

}  // namespace lumetta::app
