#pragma once
// The latest status of each unit, for the current session runtime generation only. Written by the
// worker threads (through the application's observer), read by the overlay and the playlist event
// coordinator.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "playback/status.hpp"

namespace lumetta::playback {

// A copy of the store at one instant; an absent unit has an all-zero status and a false flag.
struct PlaybackStatusSnapshot {
  std::uint64_t Generation = 0;
  Status Video;
  bool HasVideo = false;
  Status Audio;
  bool HasAudio = false;
  Status Sync;
  bool HasSync = false;
};

class StatusStore {
 public:
  // The StatusObserver operation. A status of an older generation is dropped; one of a newer
  // generation first removes every stored status. A new attempt after a failure keeps that
  // failure's reason and failed count: the feed still reconnects because of it.
  void Observe(const Status& status);
  std::optional<Status> Snapshot(Unit unit) const;
  PlaybackStatusSnapshot SnapshotAll() const;

 private:
  mutable std::shared_mutex mu;
  std::uint64_t generation = 0;     // under mu: highest generation observed
  std::map<Unit, Status> statuses;  // under mu: all of generation `generation`
};

std::shared_ptr<StatusStore> NewStatusStore();

}  // namespace lumetta::playback
