// Synchronization group calls.
#include "mxl/api.hpp"
#include "mxl/api_guard.hpp"
#include "mxl/instance.hpp"

namespace lumetta::mxl {

// The group is made by the instance and tied to it, which is what later lets addReader compare a
// reader's instance with the group's.
mxlStatus mxlCreateFlowSynchronizationGroup(mxlInstance instance, mxlFlowSynchronizationGroup* group) {
  if (instance == nullptr || group == nullptr) return MXL_ERR_INVALID_ARG;
  return ExceptionBarrier([&] {
    *group = instance->CreateGroup();
    return MXL_STATUS_OK;
  });
}

mxlStatus mxlReleaseFlowSynchronizationGroup(mxlInstance instance, mxlFlowSynchronizationGroup group) {
  if (instance == nullptr || group == nullptr) return MXL_ERR_INVALID_ARG;
  // After the null checks only an exception can make this answer anything but OK.
  return ExceptionBarrier([&] {
    instance->ReleaseGroup(group);
    return MXL_STATUS_OK;
  });
}

namespace {
// Shared by both add calls. The group's own instance must know the reader, so one opened through
// another instance is refused even when it reads the same flow.
mxlStatus addReader(mxlFlowSynchronizationGroup group, mxlFlowReader reader, std::uint16_t minValidSlices,
                    bool discreteOnly) {
  if (group == nullptr) return MXL_ERR_INVALID_ARG;
  // Ownership is tested before discrete() is called on the reader, so a pointer the instance does
  // not know is not dereferenced here.
  if (reader == nullptr || !group->owner()->OwnsReader(reader)) return MXL_ERR_INVALID_FLOW_READER;
  // A minimum slice count applies to grains, so the partial call takes only discrete readers.
  if (discreteOnly && !reader->discrete()) return MXL_ERR_INVALID_FLOW_READER;
  group->Add(reader, minValidSlices);
  return MXL_STATUS_OK;
}
}  // namespace

// Takes both kinds of flow. The slice count asks for complete grains from a discrete reader.
mxlStatus mxlFlowSynchronizationGroupAddReader(mxlFlowSynchronizationGroup group, mxlFlowReader reader) {
  return ExceptionBarrier([&] { return addReader(group, reader, MXL_GRAIN_VALID_SLICES_ALL, false); });
}

mxlStatus mxlFlowSynchronizationGroupAddPartialGrainReader(mxlFlowSynchronizationGroup group,
                                                           mxlFlowReader reader,
                                                           std::uint16_t minValidSlices) {
  // The caller's minimum goes in unchanged: with 100, the group is told to wait for 100 valid
  // slices of that reader's grain instead of all of them.
  return ExceptionBarrier([&] { return addReader(group, reader, minValidSlices, true); });
}

mxlStatus mxlFlowSynchronizationGroupRemoveReader(mxlFlowSynchronizationGroup group, mxlFlowReader reader) {
  if (group == nullptr || reader == nullptr) return MXL_ERR_INVALID_ARG;
  // Ownership is not tested as it is on adding, and the answer is OK without reporting whether the
  // reader was a member.
  return ExceptionBarrier([&] {
    group->Remove(reader);
    return MXL_STATUS_OK;
  });
}

// One Deadline is made for the whole wait, however many readers the group holds, so the time-out
// is not counted afresh for each member.
mxlStatus mxlFlowSynchronizationGroupWaitForDataAt(mxlFlowSynchronizationGroup group,
                                                   std::uint64_t originTime, std::uint64_t timeoutNs) {
  if (group == nullptr) return MXL_ERR_INVALID_ARG;
  // The group guards each member's mappings and answers FLOW_INVALID for a fault itself.
  return ExceptionBarrier([&] { return group->WaitForDataAt(originTime, Deadline::After(timeoutNs)); });
}

}  // namespace lumetta::mxl
