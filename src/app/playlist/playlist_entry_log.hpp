#pragma once
// One log line each time the playlist moves to another entry, so the log says what played when:
//   playlist: entry 2 of 5 "News": video <uuid> in /dev/shm/mxl, audio <uuid> in /dev/shm/mxl, sync
//   playlist: entry 3 of 5 "Grid": tile 1 <uuid> in /dev/shm/mxl "Cam 1", tile 2 <uuid> in /dev/shm/b
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "playback/playlist_snapshot.hpp"

namespace lumetta::app {

// The line for a snapshot that changed the entry (a revision not logged yet, with a selection);
// nothing for the controller's other publications. entries: how many the file has.
std::optional<std::string> playlistEntryLogLine(std::uint64_t lastLoggedRevision,
                                                const playback::PlaylistSnapshot& snapshot,
                                                std::size_t entries);

// Sees the controller's publications (on its task) and logs each entry change once.
class PlaylistEntryLogger {
 public:
  explicit PlaylistEntryLogger(std::size_t entries) : entries_(entries) {}
  void operator()(const playback::PlaylistSnapshot& snapshot);

 private:
  std::size_t entries_;
  std::uint64_t logged_ = 0;  // the last revision logged
};

}  // namespace lumetta::app
