// Reader calls.
#include <cstring>

#include "mxl/api.hpp"
#include "mxl/api_guard.hpp"
#include "mxl/instance.hpp"

namespace lumetta::mxl {

mxlStatus mxlCreateFlowReader(mxlInstance instance, const char* flowId, const char* /*options*/,
                              mxlFlowReader* reader) {
  if (instance == nullptr || flowId == nullptr || reader == nullptr) return MXL_ERR_INVALID_ARG;
  return Guarded([&] {
    auto id = Uuid::Parse(flowId);
    if (!id) return MXL_ERR_INVALID_ARG;
    auto r = instance->AcquireReader(*id);
    if (!r) return r.error();
    *reader = *r;
    return MXL_STATUS_OK;
  });
}

mxlStatus mxlReleaseFlowReader(mxlInstance instance, mxlFlowReader reader) {
  if (instance == nullptr || reader == nullptr) return MXL_ERR_INVALID_ARG;
  return Guarded(
      [&] { return instance->ReleaseReader(reader) ? MXL_STATUS_OK : MXL_ERR_INVALID_FLOW_READER; });
}

mxlStatus mxlFlowReaderGetInfo(mxlFlowReader reader, mxlFlowInfo* info) {
  if (info == nullptr) return MXL_ERR_INVALID_ARG;
  if (reader == nullptr) return MXL_ERR_INVALID_FLOW_READER;
  *info = reader->Info();
  return MXL_STATUS_OK;
}

mxlStatus mxlFlowReaderGetConfigInfo(mxlFlowReader reader, mxlFlowConfigInfo* info) {
  if (info == nullptr) return MXL_ERR_INVALID_ARG;
  if (reader == nullptr) return MXL_ERR_INVALID_FLOW_READER;
  *info = reader->Info().config;
  return MXL_STATUS_OK;
}

mxlStatus mxlFlowReaderGetRuntimeInfo(mxlFlowReader reader, mxlFlowRuntimeInfo* info) {
  if (info == nullptr) return MXL_ERR_INVALID_ARG;
  if (reader == nullptr) return MXL_ERR_INVALID_FLOW_READER;
  *info = reader->Runtime();
  return MXL_STATUS_OK;
}

mxlStatus mxlFlowReaderGetGrainSlice(mxlFlowReader reader, std::uint64_t index, std::uint16_t minValidSlices,
                                     std::uint64_t timeoutNs, mxlGrainInfo* grain,
                                     const std::uint8_t** payload) {
  if (grain == nullptr || payload == nullptr) return MXL_ERR_INVALID_ARG;
  if (reader == nullptr || !reader->discrete()) return MXL_ERR_INVALID_FLOW_READER;
  return Guarded([&] {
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
  return mxlFlowReaderGetGrainSlice(reader, index, minValidSlices, 0, grain, payload);
}

mxlStatus mxlFlowReaderGetGrainNonBlocking(mxlFlowReader reader, std::uint64_t index, mxlGrainInfo* grain,
                                           const std::uint8_t** payload) {
  return mxlFlowReaderGetGrainSlice(reader, index, MXL_GRAIN_VALID_SLICES_ALL, 0, grain, payload);
}

mxlStatus mxlFlowReaderGetMaxReadLengthSamples(mxlFlowReader reader, std::size_t* count) {
  if (count == nullptr) return MXL_ERR_INVALID_ARG;
  if (reader == nullptr || reader->discrete()) return MXL_ERR_INVALID_FLOW_READER;
  *count = reader->MaxReadLengthSamples();
  return MXL_STATUS_OK;
}

mxlStatus mxlFlowReaderGetSamples(mxlFlowReader reader, std::uint64_t index, std::size_t count,
                                  std::uint64_t timeoutNs, mxlWrappedMultiBufferSlice* slices) {
  if (slices == nullptr) return MXL_ERR_INVALID_ARG;
  if (reader == nullptr || reader->discrete()) return MXL_ERR_INVALID_FLOW_READER;
  return Guarded([&] { return reader->GetSamples(index, count, Deadline::After(timeoutNs), slices); });
}

mxlStatus mxlFlowReaderGetSamplesNonBlocking(mxlFlowReader reader, std::uint64_t index, std::size_t count,
                                             mxlWrappedMultiBufferSlice* slices) {
  return mxlFlowReaderGetSamples(reader, index, count, 0, slices);
}

}  // namespace lumetta::mxl
