#pragma once
// The MXL calls the flow sources make, as errors and results instead of status codes. A non-zero
// status becomes an MxlStatusError that keeps its code (its text is "mxl: " and the status's
// meaning), so callers test for TooLate, TooEarly and FlowInvalid through any wrapping. Our library
// answers a wait that runs out with TooEarly, never with MXL_ERR_TIMEOUT.
// Time-outs are durations; a negative one counts as 0.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/duration.hpp"
#include "base/error.hpp"
#include "mxl/api.hpp"

namespace lumetta::source::mxlapi {

// The status codes callers decide on.
inline constexpr std::int32_t StatusOK = mxl::MXL_STATUS_OK;
inline constexpr std::int32_t TooLate = mxl::MXL_ERR_OUT_OF_RANGE_TOO_LATE;
inline constexpr std::int32_t TooEarly = mxl::MXL_ERR_OUT_OF_RANGE_TOO_EARLY;
inline constexpr std::int32_t InvalidArg = mxl::MXL_ERR_INVALID_ARG;
inline constexpr std::int32_t FlowInvalid = mxl::MXL_ERR_FLOW_INVALID;

struct MxlStatusError {
  std::int32_t Code = 0;
  // "mxl: flow not found", …, "mxl: unrecognized status 77".
  std::string Text() const;
};

// Success for status 0, else an MxlStatusError.
base::Error StatusError(std::int32_t code);
// The code of the first MxlStatusError in err's chain.
std::optional<std::int32_t> StatusOf(const base::Error& err);
bool IsStatus(const base::Error& err, std::int32_t code);

// "mxl: mxlCreateInstance returned NULL" when there is no instance.
base::Result<mxl::mxlInstance> CreateInstance(std::string_view domain);
base::Error DestroyInstance(mxl::mxlInstance instance);

base::Result<mxl::mxlFlowReader> CreateFlowReader(mxl::mxlInstance instance, std::string_view flowUUID);
base::Error ReleaseFlowReader(mxl::mxlInstance instance, mxl::mxlFlowReader reader);
base::Result<mxl::mxlFlowInfo> FlowReaderGetInfo(mxl::mxlFlowReader reader);
base::Result<mxl::mxlFlowRuntimeInfo> FlowReaderGetRuntimeInfo(mxl::mxlFlowReader reader);

// The library's definition call; a test puts its own in to change the flow between the sizing call
// and the copying one.
using FlowDefCall = std::function<mxl::mxlStatus(mxl::mxlInstance, const char*, char*, std::size_t*)>;

// The flow's JSON definition (the library's trailing zero byte dropped); empty when the library
// reports a size of 0. Either call's failure carries the library's reason for a refused file.
base::Result<std::string> GetFlowDef(mxl::mxlInstance instance, std::string_view flowUUID,
                                     const FlowDefCall& call = mxl::mxlGetFlowDef);

struct Grain {
  mxl::mxlGrainInfo Info;
  // Info.grainSize bytes in shared memory; empty when the library gives no pointer or a size of 0.
  std::span<const std::uint8_t> Payload;
};
base::Result<Grain> FlowReaderGetGrain(mxl::mxlFlowReader reader, std::uint64_t index,
                                       base::Duration timeout);

struct Samples {
  mxl::mxlWrappedMultiBufferSlice Slices;
  // Channel c of fragment f (0 or 1): the fragment's pointer + c × stride, the fragment's size;
  // empty for a channel or fragment the library did not deliver.
  std::span<const std::uint8_t> Channel(std::size_t fragment, std::size_t channel) const;
};
// count below 1 is status 8 without calling the library.
base::Result<Samples> FlowReaderGetSamples(mxl::mxlFlowReader reader, std::uint64_t index, std::int64_t count,
                                           base::Duration timeout);

// 2^64−1 for an unusable rate.
std::uint64_t GetCurrentIndex(const mxl::mxlRational& rate);
std::uint64_t IndexToTimestamp(const mxl::mxlRational& rate, std::uint64_t index);
std::uint64_t TimestampToIndex(const mxl::mxlRational& rate, std::uint64_t timestamp);

base::Result<mxl::mxlFlowSynchronizationGroup> CreateFlowSynchronizationGroup(mxl::mxlInstance instance);
base::Error FlowSynchronizationGroupAddReader(mxl::mxlFlowSynchronizationGroup group,
                                              mxl::mxlFlowReader reader);
base::Error FlowSynchronizationGroupWaitForDataAt(mxl::mxlFlowSynchronizationGroup group,
                                                  std::uint64_t timestamp, base::Duration timeout);
base::Error ReleaseFlowSynchronizationGroup(mxl::mxlInstance instance,
                                            mxl::mxlFlowSynchronizationGroup group);

// Nanoseconds for a time-out: negative counts as 0.
std::uint64_t TimeoutNs(base::Duration timeout);

}  // namespace lumetta::source::mxlapi
