#pragma once
// Playlist navigation: the commands the overlay queues and the pure rule that turns one of them into
// the next selection. No clocks, no queues, no locks: the controller runs these.
#include <cstdint>
#include <optional>

#include "base/error.hpp"
#include "playback/playlist_model.hpp"

namespace lumetta::playback {

extern const base::Error ErrPlaylistEmpty;            // "playlist is empty"
extern const base::Error ErrPlaylistIndexOutOfRange;  // "playlist index is out of range"
extern const base::Error ErrUnknownPlaylistCommand;   // "unknown playlist command"

// Values outside 1..5 are unknown and ignored by the controller.
enum PlaylistCommandKind : std::uint8_t {
  PlaylistCommandSelect = 1,        // select the entry at Index
  PlaylistCommandNext = 2,          // move to the next entry
  PlaylistCommandPrevious = 3,      // move to the previous entry
  PlaylistCommandPauseTiming = 4,   // pause the current entry's timer
  PlaylistCommandResumeTiming = 5,  // resume it
};

struct PlaylistCommand {
  PlaylistCommandKind Kind{};
  std::int64_t Index = 0;  // PlaylistCommandSelect only

  bool operator==(const PlaylistCommand&) const = default;
};

// The selection: which entry is current, if any.
struct PlaylistState {
  std::int64_t CurrentIndex = 0;
  bool HasSelection = false;

  // The selected entry when there is a selection inside the list; nullopt otherwise.
  std::optional<PlaylistEntry> Entry(const Playlist& playlist) const;

  bool operator==(const PlaylistState&) const = default;
};

// The selection after one navigation command. Next at the end of a non-looping playlist (and
// Previous at its start) keeps the state as it is, without an error. An error leaves the caller's
// state as it was.
base::Result<PlaylistState> ApplyPlaylistCommand(const Playlist& playlist, const PlaylistState& state,
                                                 PlaylistCommandKind kind, std::int64_t index);

}  // namespace lumetta::playback
