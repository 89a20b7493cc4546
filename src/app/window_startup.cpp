#include "app/window_startup.hpp"

#include "base/log.hpp"

namespace lumetta::app {

int runWindowedPlayer(StartupValues startup) {
  (void)startup;
  // Not a success: the window, renderer and playback threads are not assembled in this build.
  base::LogLine("window start-up is not built yet: no window, audio or playback can run");
  return 2;
}

}  // namespace lumetta::app
