#pragma once
// An MXL instance: one domain, and the readers, writers and synchronization groups opened through it.
// Readers and writers for the same flow id are shared within an instance and reference counted.
//
// The registries are guarded by mu_; the objects themselves are used without it (a reader or writer
// by one thread at a time).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mxl/domain.hpp"
#include "mxl/flow_reader.hpp"
#include "mxl/flow_writer.hpp"
#include "mxl/sync_group.hpp"

namespace lumetta::mxl {

class Instance {
 public:
  Instance(std::string domain, DomainHistory history)
      : domain_(std::move(domain)), historyNs_(history.ns), historyProblem_(std::move(history.problem)) {}
  ~Instance();

  const std::string& domain() const { return domain_; }
  std::uint64_t historyNs() const { return historyNs_; }
  const std::string& historyProblem() const { return historyProblem_; }

  StatusOr<FlowReader*> AcquireReader(const Uuid& id);
  // false when the reader is not one of this instance's.
  bool ReleaseReader(FlowReader* reader);
  bool OwnsReader(const FlowReader* reader) const;

  // *shared is set when the instance already had a writer for the flow.
  StatusOr<FlowWriter*> AcquireWriter(std::string_view defJson, const char* optionsJson, bool* shared);
  bool ReleaseWriter(FlowWriter* writer);

  FlowSynchronizationGroup* CreateGroup();
  bool ReleaseGroup(FlowSynchronizationGroup* group);

 private:
  template <class T>
  struct Shared {
    std::unique_ptr<T> object;
    int refs = 0;
  };

  const std::string domain_;
  const std::uint64_t historyNs_;
  const std::string historyProblem_;

  mutable std::mutex mu_;
  std::map<std::string, Shared<FlowReader>> readers_;              // by flow id text; under mu_
  std::map<std::string, Shared<FlowWriter>> writers_;              // under mu_
  std::vector<std::unique_ptr<FlowSynchronizationGroup>> groups_;  // under mu_
};

}  // namespace lumetta::mxl
