// Writer calls.
#include <cstring>
#include <string_view>

#include "mxl/api.hpp"
#include "mxl/api_guard.hpp"
#include "mxl/domain.hpp"
#include "mxl/instance.hpp"

namespace lumetta::mxl {

// The flow definition text, not an id, names the flow. The out parameters are filled only after
// the writer has been acquired, so a failure leaves them as they were.
mxlStatus mxlCreateFlowWriter(mxlInstance instance, const char* flowDef, const char* options,
                              mxlFlowWriter* writer, mxlFlowConfigInfo* configInfo, bool* created) {
  if (instance == nullptr || flowDef == nullptr || writer == nullptr) return MXL_ERR_INVALID_ARG;
  TakeRefusal();  // only this call's refusal is reported
  return ExceptionBarrier([&] {
    bool shared = false;
    auto w = instance->AcquireWriter(std::string_view(flowDef), options, &shared);
    // The error goes out unchanged and the kept refusal is not cleared, so mxlLastRefusal can add
    // the reason.
    if (!w) return w.error();
    *writer = *w;
    // Both configInfo and created may be null when the caller has no use for them.
    if (configInfo != nullptr) *configInfo = (*w)->Config();
    // The writer's created() describes the writer, not this call, so a shared one must not report
    // it again. A first call that makes the flow has shared false and created() true, and answers
    // true; a second call handed the same writer has shared true, and answers false.
    if (created != nullptr) *created = !shared && (*w)->created();
    return MXL_STATUS_OK;
  });
}

mxlStatus mxlReleaseFlowWriter(mxlInstance instance, mxlFlowWriter writer) {
  if (instance == nullptr || writer == nullptr) return MXL_ERR_INVALID_ARG;
  // A handle ReleaseWriter does not accept gives INVALID_FLOW_WRITER, as on the reader side.
  return ExceptionBarrier(
      [&] { return instance->ReleaseWriter(writer) ? MXL_STATUS_OK : MXL_ERR_INVALID_FLOW_WRITER; });
}

// Only null pointers are tested here. Whether the flow and the index suit the call is left to the
// writer, whose status is returned as it is; the same holds for the open, commit and cancel calls
// below.
mxlStatus mxlFlowWriterGetGrainInfo(mxlFlowWriter writer, std::uint64_t index, mxlGrainInfo* grain) {
  if (grain == nullptr) return MXL_ERR_INVALID_ARG;
  if (writer == nullptr) return MXL_ERR_INVALID_FLOW_WRITER;
  return writer->GetGrainInfo(index, grain);
}

// On success the caller fills the payload, then ends the write with a commit or a cancel.
mxlStatus mxlFlowWriterOpenGrain(mxlFlowWriter writer, std::uint64_t index, mxlGrainInfo* grain,
                                 std::uint8_t** payload) {
  if (grain == nullptr || payload == nullptr) return MXL_ERR_INVALID_ARG;
  if (writer == nullptr) return MXL_ERR_INVALID_FLOW_WRITER;
  return writer->OpenGrain(index, grain, payload);
}

// No index is passed, since the commit concerns the grain opened before. The caller's grain record
// goes along with it, so changes made to it after opening reach the writer.
mxlStatus mxlFlowWriterCommitGrain(mxlFlowWriter writer, const mxlGrainInfo* grain) {
  if (grain == nullptr) return MXL_ERR_INVALID_ARG;
  if (writer == nullptr) return MXL_ERR_INVALID_FLOW_WRITER;
  return writer->CommitGrain(*grain);
}

mxlStatus mxlFlowWriterCancelGrain(mxlFlowWriter writer) {
  if (writer == nullptr) return MXL_ERR_INVALID_FLOW_WRITER;
  return writer->CancelGrain();
}

mxlStatus mxlFlowWriterGetMaxWriteLengthSamples(mxlFlowWriter writer, std::size_t* count) {
  if (count == nullptr) return MXL_ERR_INVALID_ARG;
  // The kind of flow is tested here, unlike in the open call, because MaxWriteLengthSamples
  // returns only a number and could not report a wrong kind.
  if (writer == nullptr || writer->discrete()) return MXL_ERR_INVALID_FLOW_WRITER;
  *count = writer->MaxWriteLengthSamples();
  return MXL_STATUS_OK;
}

// The sample range is opened in slices that the caller fills in place, then ended by one of the
// two calls below.
mxlStatus mxlFlowWriterOpenSamples(mxlFlowWriter writer, std::uint64_t index, std::size_t count,
                                   mxlMutableWrappedMultiBufferSlice* slices) {
  if (slices == nullptr) return MXL_ERR_INVALID_ARG;
  if (writer == nullptr) return MXL_ERR_INVALID_FLOW_WRITER;
  return writer->OpenSamples(index, count, slices);
}

// The range is not named again: the writer has to remember what was opened.
mxlStatus mxlFlowWriterCommitSamples(mxlFlowWriter writer) {
  if (writer == nullptr) return MXL_ERR_INVALID_FLOW_WRITER;
  return writer->CommitSamples();
}

mxlStatus mxlFlowWriterCancelSamples(mxlFlowWriter writer) {
  if (writer == nullptr) return MXL_ERR_INVALID_FLOW_WRITER;
  return writer->CancelSamples();
}

}  // namespace lumetta::mxl
