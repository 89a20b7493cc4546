#pragma once
// What the playlist event coordinator tells the playlist controller about the current entry.
#include <cstdint>

#include "playback/status.hpp"

namespace lumetta::playback {

enum PlaylistEventKind : std::uint8_t {
  PlaylistEventPlaying = 0,  // the entry's feeds play
  PlaylistEventFailed = 1,   // the entry's session failed; Failure holds the failed unit's status
};

struct PlaylistEvent {
  std::uint64_t Revision = 0;  // the playlist revision the report refers to
  PlaylistEventKind Kind = PlaylistEventPlaying;
  Status Failure;  // PlaylistEventFailed only
};

}  // namespace lumetta::playback
