#include "playback/status_store.hpp"

#include <mutex>

namespace lumetta::playback {

void StatusStore::Observe(const Status& status) {
  std::unique_lock lk(mu);
  if (status.Generation < generation) return;  // a late report of an older runtime
  if (status.Generation > generation) {
    statuses.clear();
    generation = status.Generation;
  }
  statuses[status.Unit] = status;
}

std::optional<Status> StatusStore::Snapshot(Unit unit) const {
  std::shared_lock lk(mu);
  auto it = statuses.find(unit);
  if (it == statuses.end()) return std::nullopt;
  return it->second;
}

PlaybackStatusSnapshot StatusStore::SnapshotAll() const {
  std::shared_lock lk(mu);
  PlaybackStatusSnapshot s;
  s.Generation = generation;
  auto copy = [&](Unit unit, Status& out, bool& has) {
    auto it = statuses.find(unit);
    has = it != statuses.end();
    if (has) out = it->second;
  };
  copy(UnitVideo, s.Video, s.HasVideo);
  copy(UnitAudio, s.Audio, s.HasAudio);
  copy(UnitSync, s.Sync, s.HasSync);
  return s;
}

std::shared_ptr<StatusStore> NewStatusStore() {
  return std::make_shared<StatusStore>();
}

}  // namespace lumetta::playback
