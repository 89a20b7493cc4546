/*
 * Runs a navigation command against the playlist state, looks up the entry it lands on and wraps
 * that entry's session in a command. The given state is not modified, so the new one counts only
 * once the caller stores it. A failure at any step returns before a selection is built.
 */
#include "playback/playlist_selection.hpp"

namespace lumetta::playback {

const base::Error ErrPlaylistNoSelectedEntry = base::NewError("playlist has no selected entry");

base::Result<PlaylistSelection> ApplyPlaylistSelection(const Playlist& playlist, const PlaylistState& state,
                                                       PlaylistCommandKind kind, std::int64_t index,
                                                       const RetryPolicy& retry) {
  base::Result<PlaylistState> next = ApplyPlaylistCommand(playlist, state, kind, index);
  if (!next) return base::Fail(next.error());
  // Select skips this shortcut, so choosing the current entry again builds its session anew.
  if (kind != PlaylistCommandSelect && *next == state) return PlaylistSelection{state, false, {}};

  std::optional<PlaylistEntry> entry = next->Entry(playlist);
  if (!entry) return base::Fail(ErrPlaylistNoSelectedEntry);
  playback::SessionConfig session = entry->SessionConfig(retry);
  if (base::Error err = session.Validate()) return base::Fail(err);

  SessionCommand command;
  command.Kind = SessionCommandSetSession;
  command.Session = session;
  return PlaylistSelection{*next, true, command};
}

}  // namespace lumetta::playback
