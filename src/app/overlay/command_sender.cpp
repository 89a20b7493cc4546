#include "app/overlay/command_sender.hpp"

#include "base/log.hpp"

namespace lumetta::app {

void QueueSessionCommandSender::Send(playback::SessionCommand cmd) {
  const int kind = static_cast<int>(cmd.Kind);
  // A closed queue means the controller has ended, so the command has nobody to go to. It can close
  // at any moment, so the check and the send are one step (TrySend would abort on it).
  switch (queue_.TryOffer(std::move(cmd))) {
    case base::Chan<playback::SessionCommand>::Offer::Sent:
      break;
    case base::Chan<playback::SessionCommand>::Offer::Full:
      base::Logf("playback command queue is full; ignoring command {}", kind);
      break;
    case base::Chan<playback::SessionCommand>::Offer::Closed:
      base::Logf("playback command queue is closed; ignoring command {}", kind);
      break;
  }
}

}  // namespace lumetta::app
