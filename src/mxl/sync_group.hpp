#pragma once
// A synchronization group: waits until every member flow has data for one moment in time.
#include <cstdint>
#include <mutex>
#include <vector>

#include "mxl/flow_reader.hpp"

namespace lumetta::mxl {

class Instance;

class FlowSynchronizationGroup {
 public:
  explicit FlowSynchronizationGroup(Instance* owner) : owner_(owner) {}

  Instance* owner() const { return owner_; }

  // Adding a reader again only updates its slice requirement.
  void Add(FlowReader* reader, std::uint16_t minValidSlices);
  void Remove(const FlowReader* reader);

  // OK once, for each member in turn, the index of `timestamp` at the member's rate is at or below
  // its head (or, for a grain flow, that grain has the slices the member asks for); the deadline is
  // shared by all members. The first failure (TOO_EARLY at the deadline, TOO_LATE, FLOW_INVALID) is
  // returned at once. Members must not be released during a wait.
  mxlStatus WaitForDataAt(std::uint64_t timestamp, Deadline deadline);

 private:
  struct Member {
    FlowReader* reader;
    std::uint16_t minValidSlices;
    mxlRational rate;  // as it was when added
  };

  Instance* const owner_;
  std::mutex mu_;
  std::vector<Member> members_;  // under mu_
};

}  // namespace lumetta::mxl
