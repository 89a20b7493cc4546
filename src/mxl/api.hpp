#pragma once
// The MXL calls, with the names, arguments and statuses of the C library, in a C++ namespace.
// Handles are opaque; a reader or writer is used by one thread at a time, an instance by any number.
// Blocking calls take a time-out in ns (saturating: UINT64_MAX waits for ever) and answer
// MXL_ERR_OUT_OF_RANGE_TOO_EARLY when it runs out, never MXL_ERR_TIMEOUT.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mxl/records.hpp"
#include "mxl/status.hpp"
#include "mxl/time.hpp"

namespace lumetta::mxl {

// Instance. Null when the domain is not an existing directory. Options are accepted and ignored (the
// history duration comes from <domain>/options.json only).
mxlInstance mxlCreateInstance(const char* domain, const char* options);
// Not in the C library: why the domain's options.json gave no history, so this instance's writers
// size their rings for the default ("<path> is not a JSON object; using the default history"); empty
// when it gave one or there is none. Readers do not use the history.
std::string mxlInstanceHistoryProblem(mxlInstance instance);
// Releases every reader, writer and group still open (writers remove their flows as on release).
mxlStatus mxlDestroyInstance(mxlInstance instance);

// Readers.
mxlStatus mxlCreateFlowReader(mxlInstance instance, const char* flowId, const char* options,
                              mxlFlowReader* reader);
// Not in the C library: why the last failed mxlCreateFlowReader, mxlCreateFlowWriter or mxlGetFlowDef
// on this thread refused a file of the flow (a FIFO, a device, a directory, a symlink out of the
// domain, a record too short), or empty. Each of those calls, and this one, clears it. The library
// writes no log: this is the only place a refusal's reason appears.
std::string mxlLastRefusal();
mxlStatus mxlReleaseFlowReader(mxlInstance instance, mxlFlowReader reader);
mxlStatus mxlFlowReaderGetInfo(mxlFlowReader reader, mxlFlowInfo* info);
mxlStatus mxlFlowReaderGetConfigInfo(mxlFlowReader reader, mxlFlowConfigInfo* info);
mxlStatus mxlFlowReaderGetRuntimeInfo(mxlFlowReader reader, mxlFlowRuntimeInfo* info);
// Two-call protocol: with buffer null (or *bufferSize too small) sets *bufferSize to the text length
// plus one and answers MXL_ERR_INVALID_ARG; with room, copies the text and a trailing NUL.
mxlStatus mxlGetFlowDef(mxlInstance instance, const char* flowId, char* buffer, std::size_t* bufferSize);

mxlStatus mxlFlowReaderGetGrain(mxlFlowReader reader, std::uint64_t index, std::uint64_t timeoutNs,
                                mxlGrainInfo* grain, const std::uint8_t** payload);
mxlStatus mxlFlowReaderGetGrainNonBlocking(mxlFlowReader reader, std::uint64_t index, mxlGrainInfo* grain,
                                           const std::uint8_t** payload);
mxlStatus mxlFlowReaderGetGrainSlice(mxlFlowReader reader, std::uint64_t index, std::uint16_t minValidSlices,
                                     std::uint64_t timeoutNs, mxlGrainInfo* grain,
                                     const std::uint8_t** payload);
mxlStatus mxlFlowReaderGetGrainSliceNonBlocking(mxlFlowReader reader, std::uint64_t index,
                                                std::uint16_t minValidSlices, mxlGrainInfo* grain,
                                                const std::uint8_t** payload);

mxlStatus mxlFlowReaderGetMaxReadLengthSamples(mxlFlowReader reader, std::size_t* count);
mxlStatus mxlFlowReaderGetSamples(mxlFlowReader reader, std::uint64_t index, std::size_t count,
                                  std::uint64_t timeoutNs, mxlWrappedMultiBufferSlice* slices);
mxlStatus mxlFlowReaderGetSamplesNonBlocking(mxlFlowReader reader, std::uint64_t index, std::size_t count,
                                             mxlWrappedMultiBufferSlice* slices);

// Whether some writer (in any process) holds the flow.
mxlStatus mxlIsFlowActive(mxlInstance instance, const char* flowId, bool* isActive);
// Removes the flows of the domain that no writer holds.
mxlStatus mxlGarbageCollectFlows(mxlInstance instance);

// Writers.
mxlStatus mxlCreateFlowWriter(mxlInstance instance, const char* flowDef, const char* options,
                              mxlFlowWriter* writer, mxlFlowConfigInfo* configInfo, bool* created);
mxlStatus mxlReleaseFlowWriter(mxlInstance instance, mxlFlowWriter writer);

mxlStatus mxlFlowWriterGetGrainInfo(mxlFlowWriter writer, std::uint64_t index, mxlGrainInfo* grain);
mxlStatus mxlFlowWriterOpenGrain(mxlFlowWriter writer, std::uint64_t index, mxlGrainInfo* grain,
                                 std::uint8_t** payload);
mxlStatus mxlFlowWriterCommitGrain(mxlFlowWriter writer, const mxlGrainInfo* grain);
mxlStatus mxlFlowWriterCancelGrain(mxlFlowWriter writer);

mxlStatus mxlFlowWriterGetMaxWriteLengthSamples(mxlFlowWriter writer, std::size_t* count);
mxlStatus mxlFlowWriterOpenSamples(mxlFlowWriter writer, std::uint64_t index, std::size_t count,
                                   mxlMutableWrappedMultiBufferSlice* slices);
mxlStatus mxlFlowWriterCommitSamples(mxlFlowWriter writer);
mxlStatus mxlFlowWriterCancelSamples(mxlFlowWriter writer);

// Synchronization groups.
mxlStatus mxlCreateFlowSynchronizationGroup(mxlInstance instance, mxlFlowSynchronizationGroup* group);
mxlStatus mxlReleaseFlowSynchronizationGroup(mxlInstance instance, mxlFlowSynchronizationGroup group);
mxlStatus mxlFlowSynchronizationGroupAddReader(mxlFlowSynchronizationGroup group, mxlFlowReader reader);
mxlStatus mxlFlowSynchronizationGroupAddPartialGrainReader(mxlFlowSynchronizationGroup group,
                                                           mxlFlowReader reader,
                                                           std::uint16_t minValidSlices);
mxlStatus mxlFlowSynchronizationGroupRemoveReader(mxlFlowSynchronizationGroup group, mxlFlowReader reader);
mxlStatus mxlFlowSynchronizationGroupWaitForDataAt(mxlFlowSynchronizationGroup group,
                                                   std::uint64_t originTime, std::uint64_t timeoutNs);

}  // namespace lumetta::mxl
