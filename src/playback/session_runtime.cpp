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

bool runsSlots(SessionTopology t) {
  return t == TopologyIndependent || t == TopologySynchronized;
}

// Starts the planned tile slots from the first not yet running, each on its own task under a token
// of its own.
base::Error startTiles(sessionRuntime& rt, const base::Token& token, std::uint64_t generation,
                       const SessionPlan& plan, const sessionSlots& slots, const base::ThreadStarter& start) {
  const std::size_t tileCount = std::min(plan.Tiles.size(), slots.tiles.size());
  for (std::size_t i = rt.tileTasks.size(); i < tileCount; ++i) {
    auto [tileToken, cancel] = base::WithCancel(withGeneration(token, generation));
    base::Chan<FeedConfig> q(0);
    base::Error failed = startInto(rt.tileTasks, start, "tile video feed",
                                   [slot = slots.tiles[i], t = tileToken, cfg = plan.Tiles[i], q] {
                                     slot->Run(t, cfg, q);  // returns with its token; nothing to report
                                   });
    if (failed) {
      cancel();
      return failed;
    }
    rt.tileCancels.push_back(cancel);
    rt.tileCommands.push_back(q);
  }
  return {};
}

// Stops the tile slots from the given one on and waits for them.
void stopTilesFrom(sessionRuntime& rt, std::size_t first) {
  for (std::size_t i = first; i < rt.tileCancels.size(); ++i) rt.tileCancels[i]();
  for (std::size_t i = first; i < rt.tileTasks.size(); ++i) rt.tileTasks[i].Join();
  if (first >= rt.tileTasks.size()) return;
  rt.tileCancels.resize(first);
  rt.tileCommands.resize(first);
  rt.tileTasks.erase(rt.tileTasks.begin() + static_cast<std::ptrdiff_t>(first), rt.tileTasks.end());
}

// Starts the slots of rt.topology under a new token; the last of them to end closes rt.done, which
// the caller has made. When one cannot start, what of them started has been stopped and joined, and
// nothing closes done.
base::Error startTopologySlots(sessionRuntime& rt, const base::Token& token, std::uint64_t generation,
                               const SessionPlan& plan, const sessionSlots& slots,
                               const base::ThreadStarter& start) {
  auto [slotsToken, cancel] = base::WithCancel(withGeneration(token, generation));
  rt.cancel = cancel;
  rt.result = {};
  rt.videoCommands = {};
  rt.audioCommands = {};
  rt.syncCommands = {};
  sessionRuntime* r = &rt;  // outlives its tasks: stopping joins them
  if (rt.topology == TopologyIndependent) {
    rt.videoCommands = base::Chan<FeedConfig>(0);
    rt.audioCommands = base::Chan<FeedConfig>(0);
    auto pair = base::StartTaskPair(
        slotsToken,
        [slot = slots.video, cfg = plan.Video, q = rt.videoCommands](const base::Token& t) {
          base::NameThisThread("video feed");
          return slot->Run(t, cfg, q);
        },
        [slot = slots.audio, cfg = plan.Audio, q = rt.audioCommands](const base::Token& t) {
          base::NameThisThread("audio feed");
          return slot->Run(t, cfg, q);
        },
        start);
    if (!pair) return pair.error();
    // When the supervisor cannot start, the pair goes with it: that cancels and joins both slots.
    std::shared_ptr<base::TaskPair> both = std::move(*pair);
    return startInto(rt.tasks, start, "feeds wait", [r, both] {
      auto [first, second] = both->Wait();
      r->result = base::Join(first, second);
      r->done.Close();
    });
  }
  rt.syncCommands = base::Chan<SyncPairConfig>(0);
  return startInto(rt.tasks, start, "sync feed",
                   [r, slot = slots.sync, t = slotsToken, cfg = plan.Sync, q = rt.syncCommands] {
                     r->result = slot->Run(t, cfg, q);
                     r->done.Close();
                   });
}

// After a task could not start: stops whatever runs (nothing closes done now) and ends the runtime
// with the failure as its result.
void endForFailedStart(sessionRuntime& rt, const base::Error& failed) {
  if (rt.cancel) rt.cancel();
  for (base::Task& t : rt.tasks) t.Join();
  rt.tasks.clear();
  stopTilesFrom(rt, 0);
  rt.result = base::Wrap(failed, "start slot task");
  rt.done.Close();
}

// Stops the slots of the topology and waits for them, leaving the tile slots running.
void stopTopologySlots(sessionRuntime& rt) {
  rt.cancel();
  rt.done.Recv();  // closed: returns at once from then on
  for (base::Task& t : rt.tasks) t.Join();
  rt.tasks.clear();
}

// Sends the changed configuration of each of the first `count` tiles, running since oldPlan, to its
// slot in tile order; on a failed delivery, why.
base::Error sendTileChanges(const base::Token& token, sessionRuntime& rt, std::size_t count,
                            const SessionPlan& oldPlan, const SessionPlan& newPlan) {
  for (std::size_t i = 0; i < count; ++i) {
    if (newPlan.Tiles[i] != oldPlan.Tiles[i] &&
        !sendFeedConfig(token, rt.done, rt.tileCommands[i], newPlan.Tiles[i])) {
      return sessionRuntimeSendError(token, rt);
    }
  }
  return {};
}

}  // namespace

sessionRuntimePtr startSessionRuntime(const base::Token& token, std::uint64_t generation,
                                      const SessionPlan& plan, const sessionSlots& slots,
                                      const base::ThreadStarter& start) {
  auto rt = std::make_unique<sessionRuntime>();
  // BuildSessionPlan never makes another topology; run nothing rather than guess.
  rt->topology = runsSlots(plan.Topology) ? plan.Topology : TopologyIdle;
  if (rt->topology == TopologyIdle) return rt;

  rt->done = base::Chan<base::Unit>(0);
  // The tiles play beside whichever topology runs; started first, so that when one cannot start, no
  // supervisor is running yet to close done.
  base::Error failed = startTiles(*rt, token, generation, plan, slots, start);
  if (!failed) failed = startTopologySlots(*rt, token, generation, plan, slots, start);
  if (failed) endForFailedStart(*rt, failed);
  return rt;
}

void stopSessionRuntime(sessionRuntime& runtime) {
  if (runtime.done.IsNil()) return;
  if (runtime.cancel) runtime.cancel();  // unset when a task could not start
  for (base::CancelFunc& c : runtime.tileCancels) c();
  runtime.done.Recv();  // closed: returns at once from then on
  for (base::Task& t : runtime.tasks) t.Join();
  for (base::Task& t : runtime.tileTasks) t.Join();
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
  // The pair travels as one value, so the slot never gets a new video half without its audio half.
  base::Select().Send(queue, config, [&] { taken = true; }).Recv(done).Done(token).Wait();
  return taken;
}

base::Error sessionRuntimeSendError(const base::Token& token, sessionRuntime& runtime) {
  // The token is checked first so that an ordinary shutdown is reported as such, even when the
  // runtime has ended too.
  if (base::Error ended = token.Err()) return ended;
  if (!runtime.done.IsNil()) runtime.done.Recv();
  return unexpectedSessionRuntimeError(runtime.result);
}

base::Error unexpectedSessionRuntimeError(const base::Error& err) {
  if (!err) return ErrSessionRuntimeStopped;
  // With a result of "start slot task: x" the text becomes "session slot runtime stopped
  // unexpectedly: start slot task: x".
  return base::WrapText(ErrSessionRuntimeStopped, ErrSessionRuntimeStopped.Text() + ": " + err.Text());
}

bool runtimeKeepsShape(const SessionPlan& oldPlan, const SessionPlan& newPlan) {
  return oldPlan.Topology == newPlan.Topology && oldPlan.Tiles.size() == newPlan.Tiles.size();
}

std::pair<sessionRuntimePtr, base::Error> reconcileSessionRuntime(
    const base::Token& token, sessionRuntimePtr runtime, std::uint64_t generation, const SessionPlan& oldPlan,
    const SessionPlan& newPlan, const sessionSlots& slots, const base::ThreadStarter& start) {
  sessionRuntime& rt = *runtime;
  if (runtimeKeepsShape(oldPlan, newPlan)) {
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
    base::Error err = sendTileChanges(token, rt, rt.tileCommands.size(), oldPlan, newPlan);
    return {std::move(runtime), err};
  }

  if (runsSlots(rt.topology) && runsSlots(newPlan.Topology)) {
    // Between synchronized and independent (or with tiles added or removed) only the session's own
    // feeds change hands, and the tiles concerned start or stop; the others are none of that.
    stopTopologySlots(rt);
    stopTilesFrom(rt, std::min(newPlan.Tiles.size(), slots.tiles.size()));
    if (base::Error ended = token.Err()) return {std::move(runtime), ended};
    const std::size_t kept = rt.tileTasks.size();
    rt.topology = newPlan.Topology;
    rt.done = base::Chan<base::Unit>(0);
    // Added tiles first, as in a new runtime: when one cannot start, nothing else closes done.
    base::Error failed = startTiles(rt, token, generation, newPlan, slots, start);
    if (!failed) failed = startTopologySlots(rt, token, generation, newPlan, slots, start);
    if (failed) {
      endForFailedStart(rt, failed);
      return {std::move(runtime), base::Error{}};  // comes back ended, as a new runtime would
    }
    base::Error err = sendTileChanges(token, rt, kept, oldPlan, newPlan);
    return {std::move(runtime), err};
  }

  stopSessionRuntime(rt);
  if (base::Error ended = token.Err()) return {std::move(runtime), ended};
  return {startSessionRuntime(token, generation, newPlan, slots, start), base::Error{}};
}

}  // namespace lumetta::playback
