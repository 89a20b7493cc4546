#pragma once
// Turning a navigation command into a new selection and the session command that plays it.
#include <cstdint>

#include "base/error.hpp"
#include "playback/config.hpp"
#include "playback/playlist_commands.hpp"
#include "playback/playlist_model.hpp"
#include "playback/session_command.hpp"

namespace lumetta::playback {

extern const base::Error ErrPlaylistNoSelectedEntry;  // "playlist has no selected entry"

struct PlaylistSelection {
  PlaylistState State;
  bool Changed = false;
  SessionCommand Command;  // SessionCommandSetSession when Changed; empty otherwise
};

// Applies the command; when it selects (Select always does, even the current entry again) or moves
// the selection, builds the SessionCommandSetSession of the newly selected entry with the given retry
// policy. Next on a one-entry looping playlist lands where it was and is not a change. An error
// means the caller keeps its state and sends nothing.
base::Result<PlaylistSelection> ApplyPlaylistSelection(const Playlist& playlist, const PlaylistState& state,
                                                       PlaylistCommandKind kind, std::int64_t index,
                                                       const RetryPolicy& retry);

}  // namespace lumetta::playback
