/*
 * Works out the selection that follows a navigation command without touching its inputs:
 * ApplyPlaylistCommand returns a new PlaylistState or an error, and PlaylistState::Entry looks up
 * the entry such a state points at.
 */
#include "playback/playlist_commands.hpp"

namespace lumetta::playback {

const base::Error ErrPlaylistEmpty = base::NewError("playlist is empty");
const base::Error ErrPlaylistIndexOutOfRange = base::NewError("playlist index is out of range");
const base::Error ErrUnknownPlaylistCommand = base::NewError("unknown playlist command");

std::optional<PlaylistEntry> PlaylistState::Entry(const Playlist& playlist) const {
  // The sign is tested before the cast, since a negative index turned into size_t would become a
  // huge one.
  if (!HasSelection || CurrentIndex < 0 ||
      CurrentIndex >= static_cast<std::int64_t>(playlist.Entries.size())) {
    return std::nullopt;
  }
  return playlist.Entries[static_cast<std::size_t>(CurrentIndex)];
}

base::Result<PlaylistState> ApplyPlaylistCommand(const Playlist& playlist, const PlaylistState& state,
                                                 PlaylistCommandKind kind, std::int64_t index) {
  if (base::Error err = playlist.Validate()) return base::Fail(err);
  if (playlist.Entries.empty()) return base::Fail(ErrPlaylistEmpty);
  const std::int64_t last = static_cast<std::int64_t>(playlist.Entries.size()) - 1;
  // A state can point outside the list: index 4 with three entries (last is 2) makes Next and
  // Previous fail, while Select still works.
  const bool inside = state.CurrentIndex >= 0 && state.CurrentIndex <= last;

  switch (kind) {
    case PlaylistCommandSelect:
      if (index < 0 || index > last) return base::Fail(ErrPlaylistIndexOutOfRange);
      return PlaylistState{index, true};

    case PlaylistCommandNext:
      if (!state.HasSelection) return PlaylistState{0, true};
      if (!inside) return base::Fail(ErrPlaylistIndexOutOfRange);
      if (state.CurrentIndex < last) return PlaylistState{state.CurrentIndex + 1, true};
      if (playlist.Loop) return PlaylistState{0, true};
      return state;

    case PlaylistCommandPrevious:
      // With nothing selected, a looping list of three entries starts at 2 and a non-looping one
      // at 0.
      if (!state.HasSelection) return PlaylistState{playlist.Loop ? last : 0, true};
      if (!inside) return base::Fail(ErrPlaylistIndexOutOfRange);
      if (state.CurrentIndex > 0) return PlaylistState{state.CurrentIndex - 1, true};
      if (playlist.Loop) return PlaylistState{last, true};
      return state;

    // The pause and resume kinds end here too, as they move no selection.
    default:
      return base::Fail(ErrUnknownPlaylistCommand);
  }
}

}  // namespace lumetta::playback
