#pragma once
// Owns the desired session and makes the running feed slots match it: commands are applied one at
// a time, each result is planned, and the slots are told their new feeds or, when the topology
// changes, replaced by a runtime of the next generation. Publishes a snapshot after each step.
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "base/chan.hpp"
#include "base/error.hpp"
#include "base/token.hpp"
#include "playback/config.hpp"
#include "playback/contracts.hpp"
#include "playback/session_command.hpp"
#include "playback/session_plan.hpp"
#include "playback/session_runtime.hpp"
#include "playback/session_snapshot.hpp"
#include "playback/slot_runners.hpp"

namespace lumetta::playback {

class SessionController {
 public:
  SessionController(const SessionController&) = delete;
  SessionController& operator=(const SessionController&) = delete;

  // Blocking, on a thread of its own. Returns the token's error when cancelled, none when the
  // command queue is closed (both after the running slots stopped), "build initial session plan:
  // %w" when the initial session does not plan, and ErrSessionRuntimeStopped (with the runtime's
  // error appended) when the slots end without being asked to. Refused commands are dropped.
  base::Error Run(const base::Token& token, base::Chan<SessionCommand> commands, SessionConfig initial);

  // The last published snapshot; none before Run has planned the initial session. Any thread.
  std::optional<SessionSnapshot> Snapshot() const;

 private:
  friend base::Result<std::shared_ptr<SessionController>> NewSessionController(
      std::shared_ptr<VideoSlotRunner>, std::shared_ptr<AudioSlotRunner>, std::shared_ptr<SyncSlotRunner>,
      SyncPredicate, std::vector<std::shared_ptr<VideoSlotRunner>>);
  SessionController() = default;
  void publish(const SessionSnapshot& s);

  sessionSlots slots;     // videoSlot, audioSlot, syncSlot; fixed after construction
  SyncPredicate canSync;  // may be empty: never synchronized

  mutable std::shared_mutex mu;
  SessionSnapshot snapshot;  // under mu, written by Run
  bool hasSnapshot = false;  // under mu
};

// The three slot runners are required ("video slot runner is required", ...); canSync may be empty.
// tileSlots play the session's further tiles, the first of them tile 2; a tile without a slot does
// not play.
base::Result<std::shared_ptr<SessionController>> NewSessionController(
    std::shared_ptr<VideoSlotRunner> videoSlot, std::shared_ptr<AudioSlotRunner> audioSlot,
    std::shared_ptr<SyncSlotRunner> syncSlot, SyncPredicate canSync,
    std::vector<std::shared_ptr<VideoSlotRunner>> tileSlots = {});

}  // namespace lumetta::playback
