/*
 * Keeps the registries of readers, writers and groups that belong to one domain, and hands out raw
 * pointers to objects it owns. Readers and writers are keyed by flow id and counted: two acquires
 * of one id return the same pointer, the first release leaves a count of 1, and the second
 * destroys the object. Each acquire therefore needs one matching release.
 */
#include "mxl/instance.hpp"

#include <algorithm>

namespace lumetta::mxl {

Instance::~Instance() {
  std::lock_guard lk(mu_);
  // Groups go first, while the readers registered with them still exist.
  groups_.clear();
  readers_.clear();
  writers_.clear();  // each writer removes its flow unless another writer still holds it
}

StatusOr<FlowReader*> Instance::AcquireReader(const Uuid& id) {
  std::lock_guard lk(mu_);
  // The lookup inserts an empty entry for a new id, so a failed open must erase it again. The lock
  // is held throughout, so two threads asking for the same id cannot both open it.
  auto& entry = readers_[id.Text()];
  if (!entry.object) {
    auto r = FlowReader::Open(domain_, id);
    if (!r) {
      readers_.erase(id.Text());
      return Failed(r.error());
    }
    entry.object = std::move(*r);
  }
  ++entry.refs;
  return entry.object.get();
}

bool Instance::ReleaseReader(FlowReader* reader) {
  std::lock_guard lk(mu_);
  for (auto it = readers_.begin(); it != readers_.end(); ++it) {
    // Pointers are compared but not dereferenced, so an unknown or already destroyed reader just
    // yields false.
    if (it->second.object.get() != reader) continue;
    if (--it->second.refs == 0) {
      // On the last release every group drops the reader before it is destroyed, so none is left
      // with a dangling pointer.
      for (auto& g : groups_) g->Remove(reader);
      readers_.erase(it);
    }
    return true;
  }
  return false;
}

bool Instance::OwnsReader(const FlowReader* reader) const {
  std::lock_guard lk(mu_);
  return std::any_of(readers_.begin(), readers_.end(),
                     [&](const auto& kv) { return kv.second.object.get() == reader; });
}

StatusOr<FlowWriter*> Instance::AcquireWriter(std::string_view defJson, const char* optionsJson,
                                              bool* shared) {
  // Parsed twice (here for the id, then by the writer) so that a second writer for the same flow
  // in this instance shares the first.
  auto def = ParseFlowDefinition(defJson);
  if (!def) return Failed(def.error());
  std::lock_guard lk(mu_);
  auto& entry = writers_[def->id.Text()];
  *shared = entry.object != nullptr;
  if (!entry.object) {
    auto w = FlowWriter::Create(domain_, defJson, optionsJson, historyNs_);
    if (!w) {
      writers_.erase(def->id.Text());
      return Failed(w.error());
    }
    entry.object = std::move(*w);
  }
  ++entry.refs;
  return entry.object.get();
}

bool Instance::ReleaseWriter(FlowWriter* writer) {
  std::lock_guard lk(mu_);
  for (auto it = writers_.begin(); it != writers_.end(); ++it) {
    if (it->second.object.get() != writer) continue;
    // Erasing the entry runs the writer's destructor under the lock, so a concurrent acquire of
    // the same flow waits until any removal is done.
    if (--it->second.refs == 0) writers_.erase(it);
    return true;
  }
  return false;
}

FlowSynchronizationGroup* Instance::CreateGroup() {
  std::lock_guard lk(mu_);
  groups_.push_back(std::make_unique<FlowSynchronizationGroup>(this));
  return groups_.back().get();
}

bool Instance::ReleaseGroup(FlowSynchronizationGroup* group) {
  std::lock_guard lk(mu_);
  auto it = std::find_if(groups_.begin(), groups_.end(), [&](const auto& g) { return g.get() == group; });
  if (it == groups_.end()) return false;
  groups_.erase(it);
  return true;
}

}  // namespace lumetta::mxl
