#pragma once
// How the overlay queues session commands: never waiting. A full queue drops the command with a log
// line; the next frame's controls then show the unchanged desired state.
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

}  // namespace lumetta::app
