/*
 * Runs the loop that turns session commands into running slots. Run plans and starts the initial
 * session, then waits for a command, the runtime's end or the token's end. A command passes
 * through ApplySessionCommand and BuildSessionPlan before reconcileSessionRuntime touches the
 * slots, and the desired state is replaced only after that succeeds. The working state is local to
 * Run and needs no lock; other threads see just the snapshot copied under mu.
 */
#include "playback/session_controller.hpp"

#include <mutex>

#include "base/select.hpp"

namespace lumetta::playback {

base::Result<std::shared_ptr<SessionController>> NewSessionController(
    std::shared_ptr<VideoSlotRunner> videoSlot, std::shared_ptr<AudioSlotRunner> audioSlot,
    std::shared_ptr<SyncSlotRunner> syncSlot, SyncPredicate canSync,
    std::vector<std::shared_ptr<VideoSlotRunner>> tileSlots) {
  if (!videoSlot) return base::Fail(base::NewError("video slot runner is required"));
  if (!audioSlot) return base::Fail(base::NewError("audio slot runner is required"));
  if (!syncSlot) return base::Fail(base::NewError("sync slot runner is required"));
  for (const auto& t : tileSlots) {
    if (!t) return base::Fail(base::NewError("tile slot runner is required"));
  }
  // The constructor is private, so make_shared could not reach it; this function is a friend.
  std::shared_ptr<SessionController> c(new SessionController());
  c->slots =
      sessionSlots{std::move(videoSlot), std::move(audioSlot), std::move(syncSlot), std::move(tileSlots)};
  c->canSync = std::move(canSync);
  return c;
}

void SessionController::publish(const SessionSnapshot& s) {
  std::unique_lock lk(mu);
  snapshot = s;
  hasSnapshot = true;
}

std::optional<SessionSnapshot> SessionController::Snapshot() const {
  std::shared_lock lk(mu);
  // Once set, the flag is not cleared, so the last snapshot stays readable after Run returns.
  if (!hasSnapshot) return std::nullopt;
  return snapshot;
}

base::Error SessionController::Run(const base::Token& token, base::Chan<SessionCommand> commands,
                                   SessionConfig initial) {
  // Planned before any slot starts, so a failure here leaves nothing to stop.
  auto initialPlan = BuildSessionPlan(initial, canSync);
  if (!initialPlan) return base::Wrap(initialPlan.error(), "build initial session plan");

  SessionConfig desired = std::move(initial);
  SessionPlan plan = *initialPlan;
  std::uint64_t generation = 1;
  std::uint64_t sessionsSet = 0;
  sessionRuntimePtr runtime = startSessionRuntime(token, generation, plan, slots);

  for (;;) {
    publish(SessionSnapshot{desired, plan, generation, sessionsSet});

    SessionConfig nextDesired;
    SessionPlan nextPlan;
    // Apart from the returns, this ends only with an accepted command; continue waits again with
    // applied still false, leaving the running slots and the snapshot as they are.
    for (bool applied = false; !applied;) {
      enum { command, closed, runtimeEnded, tokenEnded } what = tokenEnded;
      std::optional<SessionCommand> cmd;
      base::Select()
          .Recv(commands,
                [&](std::optional<SessionCommand> c) {
                  what = c ? command : closed;
                  cmd = std::move(c);
                })
          .Recv(runtime->done, [&](std::optional<base::Unit>) { what = runtimeEnded; })  // nil when idle
          .Done(token, [&] { what = tokenEnded; })
          .Wait();

      switch (what) {
        case tokenEnded:
          stopSessionRuntime(*runtime);
          return token.Err();
        case runtimeEnded: {
          // Slots also end because the token did; both may be seen at once, and then the
          // cancellation is the reason, not a failure of the slots.
          if (base::Error ended = token.Err()) {
            stopSessionRuntime(*runtime);
            return ended;
          }
          base::Error err = unexpectedSessionRuntimeError(runtime->result);
          stopSessionRuntime(*runtime);  // releases its token and joins its tasks
          return err;
        }
        case closed:
          stopSessionRuntime(*runtime);
          return {};
        case command: {
          // With sessionsSet at 2, a command made for session 1 is dropped, while one without
          // ForSession goes on.
          if (cmd->ForSession && *cmd->ForSession != sessionsSet) continue;  // stale: dropped
          auto [next, err] = ApplySessionCommand(desired, *cmd);
          if (err) continue;  // refused: dropped without publishing
          auto p = BuildSessionPlan(next, canSync);
          if (!p) continue;
          nextDesired = std::move(next);
          nextPlan = *p;
          // Counted after both checks, so a refused session does not make pending commands stale.
          if (cmd->Kind == SessionCommandSetSession) ++sessionsSet;
          applied = true;
          break;
        }
      }
    }

    // The generation counts runtimes: it grows only when the topology or the tile count changes.
    const std::uint64_t nextGeneration = runtimeKeepsShape(plan, nextPlan) ? generation : generation + 1;
    // Ownership of the runtime passes in here and comes back as kept, also on error, so from here
    // on kept is the one to stop.
    auto [kept, err] =
        reconcileSessionRuntime(token, std::move(runtime), nextGeneration, plan, nextPlan, slots);
    if (err) {
      stopSessionRuntime(*kept);
      // Cancellation during the change is reported as the token's error, as in the runtimeEnded
      // case.
      if (base::Error ended = token.Err()) return ended;
      return err;
    }
    runtime = std::move(kept);
    desired = std::move(nextDesired);
    plan = nextPlan;
    generation = nextGeneration;
  }
}

}  // namespace lumetta::playback
