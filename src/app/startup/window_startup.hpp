#pragma once
// The hand-over from the command line to SDL, the window, Vulkan, the overlay, the playback
// threads and the frame loop, and the shutdown after it.
#include <cstddef>
#include <functional>

#include "app/core/startup.hpp"
#include "app/overlay/settings_window.hpp"
#include "app/startup/player_playback.hpp"
#include "base/error.hpp"
#include "base/token.hpp"
#include "playback/playlist_snapshot.hpp"

namespace lumetta::app {

// The playlist side as the window start-up needs it, built by the playlist runner from the loaded
// playlist, the start-up retry policy and the playback record.
struct PlaylistRuntime {
  std::function<base::Error(const base::Token&)> Run;  // runs on the playlist thread until the token ends
  // Queues the selection of an entry without waiting; false (and logged) when the queue is full.
  std::function<bool(std::size_t index)> Select;
  PlaylistPanelFn Panel;                      // the body of the overlay's "Playlist" header; main thread
  playback::PlaylistSnapshotSource Snapshot;  // the controller's snapshot; any thread
};
using PlaylistRuntimeFactory = std::function<base::Result<PlaylistRuntime>(
    const playback::Playlist& playlist, const playback::RetryPolicy& retry, playerPlayback& playback)>;

// Runs the windowed player from the accepted start-up values until the user quits; returns the
// process's exit status: 0 after a normal quit or a device listing, 2 after an abnormal end (the
// clean-ups registered so far run, then the error is written). Fatal start-up failures end the
// process at once with status 1. Without a playlist factory a loaded playlist is an abnormal end.
int runWindowedPlayer(StartupValues startup, const PlaylistRuntimeFactory& newPlaylistRuntime = {});

}  // namespace lumetta::app
