#include "app/overlay_command_sender.hpp"

#include "base/log.hpp"

namespace lumetta::app {

void QueueSessionCommandSender::Send(playback::SessionCommand cmd) {
  const int kind = static_cast<int>(cmd.Kind);
  // Sending on a closed channel would abort the program; a closed queue means the controller has
  // ended, so the command has nobody to go to.
  if (queue_.Closed()) {
    base::Logf("playback command queue is closed; ignoring command {}", kind);
    return;
  }
  if (!queue_.TrySend(std::move(cmd)))
    base::Logf("playback command queue is full; ignoring command {}", kind);
}

}  // namespace lumetta::app
