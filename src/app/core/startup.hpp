#pragma once
// Start-up from the command line up to the window: options, help, the retry setting, the playlist
// file, the feed domains; and the values the rest of the program starts from.
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "app/core/app_args.hpp"
#include "app/core/tile_layout.hpp"
#include "playback/config.hpp"
#include "playback/playlist_model.hpp"
#include "playback/signal_alarms.hpp"

namespace lumetta::app {

// What the window start-up receives once the command line has been accepted.
struct StartupValues {
  appArgs Args;                                // feed domains already defaulted to --domain
  playback::RetryPolicy Retry;                 // the start-up retry policy the feed workers use
  playback::SessionConfig FirstSession;        // the session controller's first desired session
  std::optional<playback::Playlist> Playlist;  // the loaded playlist, when --playlist was given
  std::vector<std::uint32_t> ListenChannels;   // --listen-channels; empty: no choice
  TileGrid Grid;                               // --layout, else the grid the tile count gets
  playback::FeedConfig FirstData;              // the ancillary data feed; inactive when there is none
  playback::AlarmThresholds Alarms;            // --alarm-after, --silence-below, --black-below
};

struct StartupOutcome {
  std::optional<int> ExitStatus;  // set: end the process now with this status
  StartupValues Values;           // meaningful only when ExitStatus is empty
};

// Runs the start-up steps on the arguments after the program name. Help and usage texts go to
// out and err as documented; every failure has been written to err when ExitStatus is 2.
StartupOutcome runStartup(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// The start-up retry policy before any playlist: the given attempts, 500ms, 5s.
playback::RetryPolicy startupRetryPolicy(std::int64_t maxAttempts);

// The playlist file's retry block replaces the policy, except that an explicitly given
// --max-attempts keeps its value (also when it is 0). Without a block the policy stays.
playback::RetryPolicy applyPlaylistRetry(const playback::RetryPolicy& startup,
                                         const playback::Playlist& playlist, bool maxAttemptsGiven);

// Each feed domain left empty takes --domain.
void applyDefaultDomains(appArgs& args);

// The first desired session: each feed active when it has a UUID, --sync, a retry of the
// --max-attempts value with 500ms and 10s, and a tile for each -v after the first.
playback::SessionConfig firstDesiredSession(const appArgs& args);

}  // namespace lumetta::app
