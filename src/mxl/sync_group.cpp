/*
 * Waits for a set of readers, one after another, until each has data for the same timestamp. Add
 * and Remove edit the list under the mutex, while a wait works on its own copy, so blocking does
 * not hold the lock. Each member turns the timestamp into its own index: one second is index 50 at
 * rate 50/1 and 48000 at 48000/1.
 */
#include "mxl/sync_group.hpp"

#include <algorithm>

#include "base/mapped_read.hpp"
#include "mxl/time.hpp"

namespace lumetta::mxl {

void FlowSynchronizationGroup::Add(FlowReader* reader, std::uint16_t minValidSlices) {
  std::lock_guard lk(mu_);
  for (Member& m : members_) {
    if (m.reader == reader) {
      // The rate recorded by the first Add is kept.
      m.minValidSlices = minValidSlices;
      return;
    }
  }
  members_.push_back(Member{reader, minValidSlices, reader->rate()});
}

void FlowSynchronizationGroup::Remove(const FlowReader* reader) {
  std::lock_guard lk(mu_);
  std::erase_if(members_, [&](const Member& m) { return m.reader == reader; });
}

mxlStatus FlowSynchronizationGroup::WaitForDataAt(std::uint64_t timestamp, Deadline deadline) {
  std::vector<Member> members;
  {
    std::lock_guard lk(mu_);
    members = members_;
  }
  for (const Member& m : members) {
    if (m.reader->spent()) return MXL_ERR_FLOW_INVALID;
    base::MappedReadGuard mapped(m.reader->MappedRanges());  // a fault spends this member's reader
    const std::uint64_t expected = mxlTimestampToIndex(&m.rate, timestamp);
    // At or behind the head counts as there, whatever state that grain is in.
    if (expected <= m.reader->LoadHead() && !mapped.Faulted()) continue;
    mxlStatus s = MXL_STATUS_OK;
    if (mapped.Faulted()) {
      s = MXL_ERR_FLOW_INVALID;
    } else if (m.reader->discrete()) {
      mxlGrainInfo info;
      const std::uint8_t* payload = nullptr;
      s = m.reader->GetGrain(expected, m.minValidSlices, deadline, false, &info, &payload);
    } else {
      s = m.reader->WaitForHead(expected, deadline);
    }
    // Checked again because the wait may itself touch the mapping; a fault outranks whatever
    // status came back, even OK.
    if (mapped.Faulted()) {
      m.reader->MarkSpent();
      return MXL_ERR_FLOW_INVALID;
    }
    if (s != MXL_STATUS_OK) return s;
  }
  return MXL_STATUS_OK;
}

}  // namespace lumetta::mxl
