#include "playback/session_runtime.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "base/select.hpp"
#include "base/thread_name.hpp"
#include "playback/context_values.hpp"

namespace lumetta::playback {

const base::Error ErrSessionRuntimeStopped = base::NewError("session slot runtime stopped unexpectedly");

sessionRuntime::~sessionRuntime() {
  stopSessionRuntime(*this);
}

namespace {

// Starts body as a task named `name`, kept in `into`; the task's own result is unused (body
// reports through the runtime).
base::Error startInto(std::vector<base::Task>& into, const base::ThreadStarter& start, std::string_view name,
                      std::function<void()> body) {
  auto task = base::StartTask(
      [name = std::string(name), body = std::move(body)] {
        base::NameThisThread(name);
        body();
        return base::Error{};
      },
      start);
  if (!task) return task.error();
  into.push_back(std::move(*task));
  return {};
}

}  // namespace

sessionRuntimePtr startSessionRuntime(const base::Token& token, std::uint64_t generation,
                                      const SessionPlan& plan, const sessionSlots& slots,
                                      const base::ThreadStarter& start) {
  auto rt = std::make_unique<sessionRuntime>();
  rt->topology = plan.Topology;
  if (plan.Topology != TopologyIdle && plan.Topology != TopologyIndependent &&
      plan.Topology != TopologySynchronized) {
    rt->topology = TopologyIdle;  // BuildSessionPlan never makes one; run nothing rather than guess
  }
  if (rt->topology == TopologyIdle) return rt;

  auto [rtToken, cancel] = base::WithCancel(withGeneration(token, generation));
  rt->cancel = cancel;
  rt->done = base::Chan<base::Unit>(0);
  sessionRuntime* r = rt.get();  // outlives its tasks: stopping joins them

  base::Error failed;
  // The tiles play beside whichever topology runs, each on its own task; started first, so that
  // when one cannot start, no supervisor is running yet to close done.
  const std::size_t tileCount = std::min(plan.Tiles.size(), slots.tiles.size());
  for (std::size_t i = 0; i < tileCount && !failed; ++i) {
    base::Chan<FeedConfig> q(0);
    rt->tileCommands.push_back(q);
    failed = startInto(rt->tasks, start, "tile video feed",
                       [slot = slots.tiles[i], t = rtToken, cfg = plan.Tiles[i], q] {
                         slot->Run(t, cfg, q);  // returns with the runtime's token; nothing to report
                       });
  }
  if (!failed && rt->topology == TopologyIndependent) {
    rt->videoCommands = base::Chan<FeedConfig>(0);
    rt->audioCommands = base::Chan<FeedConfig>(0);
    auto pair = base::StartTaskPair(
        rtToken,
        [slot = slots.video, cfg = plan.Video, q = rt->videoCommands](const base::Token& t) {
          base::NameThisThread("video feed");
          return slot->Run(t, cfg, q);
        },
        [slot = slots.audio, cfg = plan.Audio, q = rt->audioCommands](const base::Token& t) {
          base::NameThisThread("audio feed");
          return slot->Run(t, cfg, q);
        },
        start);
    if (!pair) {
      failed = pair.error();
    } else {
      // When the supervisor cannot start, the pair goes at the end of this block: that cancels and
      // joins both slots.
      std::shared_ptr<base::TaskPair> both = std::move(*pair);
      failed = startInto(rt->tasks, start, "feeds wait", [r, both] {
        auto [first, second] = both->Wait();
        r->result = base::Join(first, second);
        r->done.Close();
      });
    }
  } else if (!failed) {
    rt->syncCommands = base::Chan<SyncPairConfig>(0);
    failed = startInto(rt->tasks, start, "sync feed",
                       [r, slot = slots.sync, t = rtToken, cfg = plan.Sync, q = rt->syncCommands] {
                         r->result = slot->Run(t, cfg, q);
                         r->done.Close();
                       });
  }
  if (failed) {
    // Nothing closes done now: what started was stopped and joined above; end it here.
    cancel();
    for (base::Task& t : rt->tasks) t.Join();  // the tile slots started before the failure
    rt->tasks.clear();
    rt->result = base::Wrap(failed, "start slot task");
    rt->done.Close();
  }
  return rt;
}

void stopSessionRuntime(sessionRuntime& runtime) {
  if (runtime.done.IsNil()) return;
  runtime.cancel();
  runtime.done.Recv();  // closed: returns at once from then on
  for (base::Task& t : runtime.tasks) t.Join();
}

bool sendFeedConfig(const base::Token& token, const base::Chan<base::Unit>& done,
                    const base::Chan<FeedConfig>& queue, const FeedConfig& config) {
  bool taken = false;
  base::Select().Send(queue, config, [&] { taken = true; }).Recv(done).Done(token).Wait();
  return taken;
}

bool sendSyncPairConfig(const base::Token& token, const base::Chan<base::Unit>& done,
                        const base::Chan<SyncPairConfig>& queue, const SyncPairConfig& config) {
  bool taken = false;
  base::Select().Send(queue, config, [&] { taken = true; }).Recv(done).Done(token).Wait();
  return taken;
}

base::Error sessionRuntimeSendError(const base::Token& token, sessionRuntime& runtime) {
  if (base::Error ended = token.Err()) return ended;
  if (!runtime.done.IsNil()) runtime.done.Recv();
  return unexpectedSessionRuntimeError(runtime.result);
}

base::Error unexpectedSessionRuntimeError(const base::Error& err) {
  if (!err) return ErrSessionRuntimeStopped;
  return base::WrapText(ErrSessionRuntimeStopped, ErrSessionRuntimeStopped.Text() + ": " + err.Text());
}

bool runtimeKeepsShape(const SessionPlan& oldPlan, const SessionPlan& newPlan) {
  return oldPlan.Topology == newPlan.Topology && oldPlan.Tiles.size() == newPlan.Tiles.size();
}

std::pair<sessionRuntimePtr, base::Error> reconcileSessionRuntime(
    const base::Token& token, sessionRuntimePtr runtime, std::uint64_t generation, const SessionPlan& oldPlan,
    const SessionPlan& newPlan, const sessionSlots& slots) {
  if (runtimeKeepsShape(oldPlan, newPlan)) {
    sessionRuntime& rt = *runtime;
    switch (rt.topology) {
      case TopologyIndependent:
        // Unchanged feeds are not sent, so they keep playing undisturbed. Video goes first.
        if (newPlan.Video != oldPlan.Video &&
            !sendFeedConfig(token, rt.done, rt.videoCommands, newPlan.Video)) {
          base::Error err = sessionRuntimeSendError(token, rt);
          return {std::move(runtime), err};
        }
        if (newPlan.Audio != oldPlan.Audio &&
            !sendFeedConfig(token, rt.done, rt.audioCommands, newPlan.Audio)) {
          base::Error err = sessionRuntimeSendError(token, rt);
          return {std::move(runtime), err};
        }
        break;
      case TopologySynchronized:
        if (newPlan.Sync != oldPlan.Sync &&
            !sendSyncPairConfig(token, rt.done, rt.syncCommands, newPlan.Sync)) {
          base::Error err = sessionRuntimeSendError(token, rt);
          return {std::move(runtime), err};
        }
        break;
      default:
        break;
    }
    for (std::size_t i = 0; i < rt.tileCommands.size(); ++i) {
      if (newPlan.Tiles[i] != oldPlan.Tiles[i] &&
          !sendFeedConfig(token, rt.done, rt.tileCommands[i], newPlan.Tiles[i])) {
        base::Error err = sessionRuntimeSendError(token, rt);
        return {std::move(runtime), err};
      }
    }
    return {std::move(runtime), base::Error{}};
  }

  stopSessionRuntime(*runtime);
  if (base::Error ended = token.Err()) return {std::move(runtime), ended};
  return {startSessionRuntime(token, generation, newPlan, slots), base::Error{}};
}

}  // namespace lumetta::playback
