#pragma once
// The hand-over from the command line to SDL, the window, Vulkan, the overlay, the playback
// threads and the frame loop.
#include "app/startup.hpp"

namespace lumetta::app {

// Runs the windowed player from the accepted start-up values until the user quits; returns the
// process's exit status.
int runWindowedPlayer(StartupValues startup);

}  // namespace lumetta::app
