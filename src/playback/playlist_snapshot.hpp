#pragma once
// What the playlist controller publishes: the selection, its revision, the entry's timing and the
// last recorded failure. Read by the overlay's playlist panel and by the event coordinator.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "playback/playlist_commands.hpp"
#include "playback/playlist_model.hpp"
#include "playback/playlist_timing.hpp"
#include "playback/status.hpp"

namespace lumetta::playback {

// A failed entry, kept until the user selects an entry. All zero when none was recorded.
struct PlaylistFailure {
  std::int64_t EntryIndex = 0;
  std::string EntryName;
  std::uint64_t Revision = 0;  // 0: no failure
  PlaylistFailurePolicy Policy{};
  playback::Status Status;
};

struct PlaylistSnapshot {
  PlaylistState State;
  PlaylistEntry Entry;         // the selected entry, or an empty one
  std::uint64_t Revision = 0;  // grows by one with every session command the controller sends
  PlaylistTimingState Timing;
  PlaylistFailure Failure;
  bool HasFailure = false;  // Failure.Revision is not 0
};

// Gives the last published snapshot, or nullopt before the first; callable from any thread.
using PlaylistSnapshotSource = std::function<std::optional<PlaylistSnapshot>()>;

}  // namespace lumetta::playback
