#pragma once
// The running slots of one generation and the steps the session controller takes on them. At most
// one runtime runs at a time: the old one has fully stopped before a new one starts.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/chan.hpp"
#include "base/error.hpp"
#include "base/task.hpp"
#include "base/token.hpp"
#include "playback/session_plan.hpp"
#include "playback/slot_runners.hpp"

namespace lumetta::playback {

// "session slot runtime stopped unexpectedly"
extern const base::Error ErrSessionRuntimeStopped;

struct sessionSlots {
  std::shared_ptr<VideoSlotRunner> video;
  std::shared_ptr<AudioSlotRunner> audio;
  std::shared_ptr<SyncSlotRunner> sync;
  std::vector<std::shared_ptr<VideoSlotRunner>> tiles;  // tile 2 on
};

// Written by the controller's thread only, except `result`, which the supervisor (or the
// synchronized slot's task) writes before it closes `done` (so it is read only after done).
// The video and audio (or synchronized) slots run under a cancellable child token, each tile slot
// under one of its own. A change of topology or tile count replaces only the first part and starts
// or stops the tiles concerned; the other tiles keep playing, and keep the generation they started
// in.
struct sessionRuntime {
  sessionRuntime() = default;
  sessionRuntime(const sessionRuntime&) = delete;
  sessionRuntime& operator=(const sessionRuntime&) = delete;
  ~sessionRuntime();  // stops the runtime if still running

  SessionTopology topology = TopologyIdle;
  base::CancelFunc cancel;                  // ends the slots' token; empty for an idle runtime
  base::Chan<base::Unit> done;              // nil for an idle runtime; closed when the slot tasks have ended
  base::Error result;                       // why the slots ended
  base::Chan<FeedConfig> videoCommands;     // rendezvous, independent topology
  base::Chan<FeedConfig> audioCommands;     // rendezvous, independent topology
  base::Chan<SyncPairConfig> syncCommands;  // rendezvous, synchronized topology
  // The supervisor of the two slots, or the synchronized slot.
  std::vector<base::Task> tasks;

  // One of each per running tile slot, in tile order. A tile slot ends only with its own token: a
  // tile's failures stay within its own worker.
  std::vector<base::CancelFunc> tileCancels;
  std::vector<base::Chan<FeedConfig>> tileCommands;  // rendezvous
  std::vector<base::Task> tileTasks;
};

using sessionRuntimePtr = std::unique_ptr<sessionRuntime>;

// Idle: an empty runtime. Otherwise the slots of the plan's topology and the tile slots run under
// cancellable children of token carrying the generation; the first of two independent slots to end
// takes the other one down with it. When a thread cannot be made (start gives an error), what started is
// stopped and the runtime comes back already ended (done closed) with "start slot task: ..." as its result.
sessionRuntimePtr startSessionRuntime(const base::Token& token, std::uint64_t generation,
                                      const SessionPlan& plan, const sessionSlots& slots,
                                      const base::ThreadStarter& start = base::StartThread);

// Cancels and waits until every slot task, tiles included, has ended (so every worker emitted its
// last status).
// Safe to call more than once.
void stopSessionRuntime(sessionRuntime& runtime);

// Whether a runtime of oldPlan can take newPlan as it runs: the same topology and tile count.
bool runtimeKeepsShape(const SessionPlan& oldPlan, const SessionPlan& newPlan);

// Within one topology and tile count, sends each changed configuration to its slot (video before
// audio, then the tiles in order) and keeps the runtime. Between running topologies or tile counts,
// replaces only the video and audio (or synchronized) slots, started under the given generation,
// stops the tiles no longer planned, sends each kept tile's changed configuration and starts the
// tiles added (under the given generation): the kept tiles go on undisturbed. To or from idle,
// replaces the whole runtime with a new one of the given generation. A slot task that cannot start
// ends the runtime as startSessionRuntime does.
std::pair<sessionRuntimePtr, base::Error> reconcileSessionRuntime(
    const base::Token& token, sessionRuntimePtr runtime, std::uint64_t generation, const SessionPlan& oldPlan,
    const SessionPlan& newPlan, const sessionSlots& slots,
    const base::ThreadStarter& start = base::StartThread);

// True when the slot took the configuration; false when the runtime ended or the token did first.
bool sendFeedConfig(const base::Token& token, const base::Chan<base::Unit>& done,
                    const base::Chan<FeedConfig>& queue, const FeedConfig& config);
bool sendSyncPairConfig(const base::Token& token, const base::Chan<base::Unit>& done,
                        const base::Chan<SyncPairConfig>& queue, const SyncPairConfig& config);

// Why a configuration could not be delivered: the token's error, else (after the runtime has ended)
// unexpectedSessionRuntimeError of its result.
base::Error sessionRuntimeSendError(const base::Token& token, sessionRuntime& runtime);

// ErrSessionRuntimeStopped, with ": " and err's text appended when there is one.
base::Error unexpectedSessionRuntimeError(const base::Error& err);

}  // namespace lumetta::playback
