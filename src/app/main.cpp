// lumetta: a live monitor for MXL video and audio flows.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/core/startup.hpp"
#include "app/playlist/player_playlist.hpp"
#include "app/startup/window_startup.hpp"

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    lumetta::app::StartupOutcome outcome = lumetta::app::runStartup(args, std::cout, std::cerr);
    std::cout.flush();
    if (outcome.ExitStatus) return *outcome.ExitStatus;
    auto playlists = lumetta::app::playlistRuntimeFactory(outcome.Values.Args.PlaylistPath);
    return lumetta::app::runWindowedPlayer(std::move(outcome.Values), playlists);
  } catch (const std::exception& e) {
    // Nothing here throws by design; a failed allocation still ends with a message, not a trace.
    std::fprintf(stderr, "lumetta: %s\n", e.what());
    return 2;
  }
}
