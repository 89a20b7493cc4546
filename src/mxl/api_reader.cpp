// Reader calls.
#include <cstring>

#include "base/mapped_read.hpp"
#include "mxl/api.hpp"
#include "mxl/api_guard.hpp"
#include "mxl/domain.hpp"
#include "mxl/instance.hpp"

namespace lumetta::mxl {

namespace {

// A call that reads the reader's mappings; a fault spends the reader.
template <class F>
mxlStatus readerCall(mxlFlowReader reader, F&& f) noexcept {
  // Once a fault has marked the reader spent, calls made through here stop before touching its
  // mappings, and f is not run.
  if (reader->spent()) return MXL_ERR_FLOW_INVALID;
  // The guard has to exist before f reads its first mapped byte and to last until Faulted has been
  // asked, so it is built ahead of the barrier and stays in scope to the end.
  base::MappedReadGuard mapped(reader->MappedRanges());
  const mxlStatus s = ExceptionBarrier(f);
  // The fault is checked before s is trusted: f may have come to its end and answered OK on bytes
  // that were no longer there. In that case s is dropped, and whatever f already stored through
  // the caller's pointers must not be used.
  if (!mapped.Faulted()) return s;
  reader->MarkSpent();
  return MXL_ERR_FLOW_INVALID;
}

}  // namespace

// The id text is parsed, the instance supplies the reader, and the pointer stays in a local until
// the fault check has passed. A caller's *reader is therefore left as it was on each failure path.
mxlStatus mxlCreateFlowReader(mxlInstance instance, const char* flowId, const char* /*options*/,
                              mxlFlowReader* reader) {
  if (instance == nullptr || flowId == nullptr || reader == nullptr) return MXL_ERR_INVALID_ARG;
  TakeRefusal();                  // only this call's refusal is reported
  base::MappedFaultWatch mapped;  // the open's reads guard the mappings they make
  FlowReader* opened = nullptr;
  // A malformed id is INVALID_ARG before the instance is asked for anything, while an error from
  // AcquireReader is passed on as it is.
  const mxlStatus s = ExceptionBarrier([&] {
    auto id = Uuid::Parse(flowId);
    if (!id) return MXL_ERR_INVALID_ARG;
    auto r = instance->AcquireReader(*id);
    if (!r) return r.error();
    opened = *r;
    return MXL_STATUS_OK;
  });
  // Nothing has to be released here, since opened is set only on the path that answers OK. The
  // kept refusal is left in place too, so that mxlLastRefusal can still tell why.
  if (s != MXL_STATUS_OK) return s;
  // Shrunk while it was being checked: this reader's mappings are spent.
  if (mapped.Faulted()) {
    // AcquireReader has already succeeded, so the instance holds this reader. Without the release
    // it would stay open with no handle given to the caller.
    instance->ReleaseReader(opened);
    return MXL_ERR_FLOW_INVALID;
  }
  TakeRefusal();  // an optional file refused on the way (the access file) is no reason
  *reader = opened;
  return MXL_STATUS_OK;
}

std::string mxlLastRefusal() {
  return TakeRefusal();
}

mxlStatus mxlReleaseFlowReader(mxlInstance instance, mxlFlowReader reader) {
  if (instance == nullptr || reader == nullptr) return MXL_ERR_INVALID_ARG;
  // ReleaseReader answering false becomes INVALID_FLOW_READER, which keeps a handle the instance
  // does not accept apart from a null one (INVALID_ARG).
  return ExceptionBarrier(
      [&] { return instance->ReleaseReader(reader) ? MXL_STATUS_OK : MXL_ERR_INVALID_FLOW_READER; });
}

// Output pointers are tested before the reader, here and in the calls below: with both null the
// answer is INVALID_ARG, not INVALID_FLOW_READER.
mxlStatus mxlFlowReaderGetInfo(mxlFlowReader reader, mxlFlowInfo* info) {
  if (info == nullptr) return MXL_ERR_INVALID_ARG;
  if (reader == nullptr) return MXL_ERR_INVALID_FLOW_READER;
  return readerCall(reader, [&] {
    *info = reader->Info();
    return MXL_STATUS_OK;
  });
}

mxlStatus mxlFlowReaderGetConfigInfo(mxlFlowReader reader, mxlFlowConfigInfo* info) {
  if (info == nullptr) return MXL_ERR_INVALID_ARG;
  if (reader == nullptr) return MXL_ERR_INVALID_FLOW_READER;
  // The whole record is read and only its config part is kept, so this costs as much as
  // mxlFlowReaderGetInfo.
  return readerCall(reader, [&] {
    *info = reader->Info().config;
    return MXL_STATUS_OK;
  });
}

mxlStatus mxlFlowReaderGetRuntimeInfo(mxlFlowReader reader, mxlFlowRuntimeInfo* info) {
  if (info == nullptr) return MXL_ERR_INVALID_ARG;
  if (reader == nullptr) return MXL_ERR_INVALID_FLOW_READER;
  return readerCall(reader, [&] {
    *info = reader->Runtime();
    return MXL_STATUS_OK;
  });
}

// The other three grain calls end up here, so a change to the checks or the guarding reaches all
// four. Only readers of discrete flows are accepted.
mxlStatus mxlFlowReaderGetGrainSlice(mxlFlowReader reader, std::uint64_t index, std::uint16_t minValidSlices,
                                     std::uint64_t timeoutNs, mxlGrainInfo* grain,
                                     const std::uint8_t** payload) {
  if (grain == nullptr || payload == nullptr) return MXL_ERR_INVALID_ARG;
  if (reader == nullptr || !reader->discrete()) return MXL_ERR_INVALID_FLOW_READER;
  return readerCall(reader, [&] {
    // The relative time-out becomes a fixed Deadline here, so waking early and waiting again
    // inside GetGrain need not stretch the total.
    return reader->GetGrain(index, minValidSlices, Deadline::After(timeoutNs), true, grain, payload);
  });
}

mxlStatus mxlFlowReaderGetGrain(mxlFlowReader reader, std::uint64_t index, std::uint64_t timeoutNs,
                                mxlGrainInfo* grain, const std::uint8_t** payload) {
  return mxlFlowReaderGetGrainSlice(reader, index, MXL_GRAIN_VALID_SLICES_ALL, timeoutNs, grain, payload);
}

mxlStatus mxlFlowReaderGetGrainSliceNonBlocking(mxlFlowReader reader, std::uint64_t index,
                                                std::uint16_t minValidSlices, mxlGrainInfo* grain,
                                                const std::uint8_t** payload) {
  // A time-out of 0 gives a deadline that has already been reached, which turns the blocking call
  // into a single look at what is there.
  return mxlFlowReaderGetGrainSlice(reader, index, minValidSlices, 0, grain, payload);
}

mxlStatus mxlFlowReaderGetGrainNonBlocking(mxlFlowReader reader, std::uint64_t index, mxlGrainInfo* grain,
                                           const std::uint8_t** payload) {
  return mxlFlowReaderGetGrainSlice(reader, index, MXL_GRAIN_VALID_SLICES_ALL, 0, grain, payload);
}

mxlStatus mxlFlowReaderGetMaxReadLengthSamples(mxlFlowReader reader, std::size_t* count) {
  if (count == nullptr) return MXL_ERR_INVALID_ARG;
  // MaxReadLengthSamples returns a bare count with no status, so a discrete reader has to be
  // turned away here.
  if (reader == nullptr || reader->discrete()) return MXL_ERR_INVALID_FLOW_READER;
  *count = reader->MaxReadLengthSamples();
  return MXL_STATUS_OK;
}

// The counterpart of the grain calls for continuous flows: the test on discrete() is the other way
// round, so a given reader is accepted by one family and refused by the other.
mxlStatus mxlFlowReaderGetSamples(mxlFlowReader reader, std::uint64_t index, std::size_t count,
                                  std::uint64_t timeoutNs, mxlWrappedMultiBufferSlice* slices) {
  if (slices == nullptr) return MXL_ERR_INVALID_ARG;
  if (reader == nullptr || reader->discrete()) return MXL_ERR_INVALID_FLOW_READER;
  return readerCall(reader,
                    [&] { return reader->GetSamples(index, count, Deadline::After(timeoutNs), slices); });
}

mxlStatus mxlFlowReaderGetSamplesNonBlocking(mxlFlowReader reader, std::uint64_t index, std::size_t count,
                                             mxlWrappedMultiBufferSlice* slices) {
  return mxlFlowReaderGetSamples(reader, index, count, 0, slices);
}

}  // namespace lumetta::mxl
