#pragma once
// How the overlay queues session commands: never waiting. A full queue drops the command with a log
// line; the next frame's controls then show the unchanged desired state.
#include <cstdint>
#include <utility>

#include "base/chan.hpp"
#include "playback/session_command.hpp"

namespace lumetta::app {

class SessionCommandSender {
 public:
  virtual ~SessionCommandSender() = default;
  virtual void Send(playback::SessionCommand cmd) = 0;
};

// Puts commands into the session controller's queue without waiting.
class QueueSessionCommandSender final : public SessionCommandSender {
 public:
  explicit QueueSessionCommandSender(base::Chan<playback::SessionCommand> queue) : queue_(std::move(queue)) {}
  void Send(playback::SessionCommand cmd) override;

 private:
  base::Chan<playback::SessionCommand> queue_;
};

// Stamps each command with the session it was worked out from (SessionCommand::ForSession): the
// session controller drops it once another session has been set.
class ForSessionSender final : public SessionCommandSender {
 public:
  ForSessionSender(SessionCommandSender& next, std::uint64_t session) : next_(next), session_(session) {}
  void Send(playback::SessionCommand cmd) override {
    cmd.ForSession = session_;
    next_.Send(std::move(cmd));
  }

 private:
  SessionCommandSender& next_;
  std::uint64_t session_;
};

}  // namespace lumetta::app
