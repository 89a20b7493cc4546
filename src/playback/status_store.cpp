#include "playback/status_store.hpp"

#include <mutex>

namespace lumetta::playback {

namespace {

// A worker reports each new attempt as reconnecting without a reason; the attempt is still under way
// because of the failure reported before it, so that reason (and the count of failed attempts) stays
// until the feed plays, fails or stops.
bool continuesFailure(const Status& next, const Status& before) {
  return next.State == StateReconnecting && !next.Err && before.State == StateReconnecting && before.Err &&
         sameFeedSource(next.Feed, before.Feed) && sameSyncSource(next.Pair, before.Pair);
}

}  // namespace

void StatusStore::Observe(const Status& status) {
  std::unique_lock lk(mu);
  if (status.Generation < generation) return;  // a late report of an older runtime
  if (status.Generation > generation) {
    statuses.clear();
    generation = status.Generation;
  }
  auto [it, added] = statuses.try_emplace(status.Unit, status);
  if (added) return;
  Status& stored = it->second;
  if (continuesFailure(status, stored)) {
    base::Error reason = std::move(stored.Err);
    const std::int64_t failed = stored.FailedAttempts;
    stored = status;
    stored.Err = std::move(reason);
    stored.FailedAttempts = failed;
    return;
  }
  stored = status;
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
  // One lock spans all three lookups, so no report can land between them.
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
