#include "mxl/flow_writer.hpp"

#include <algorithm>
#include <cstring>

#include "mxl/time.hpp"

namespace lumetta::mxl {

StatusOr<std::unique_ptr<FlowWriter>> FlowWriter::Create(const std::string& domain, std::string_view defJson,
                                                         const char* optionsJson, std::uint64_t historyNs) {
  auto def = ParseFlowDefinition(defJson);
  if (!def) return Failed(def.error());
  auto options = ParseWriterOptions(optionsJson);
  if (!options) return Failed(options.error());
  auto geometry = ComputeGeometry(*def, historyNs, *options);
  if (!geometry) return Failed(geometry.error());
  auto flow = CreateOrJoinFlow(domain, *def, *geometry, defJson);
  if (!flow) return Failed(flow.error());
  std::unique_ptr<FlowWriter> w(new FlowWriter());
  w->domain_ = domain;
  w->id_ = def->id;
  w->flow_ = std::move(*flow);
  return w;
}

FlowWriter::~FlowWriter() {
  // Converting the shared lock is not atomic (a failed try can leave it unlocked), which is fine
  // only because the writer is going away anyway.
  if (flow_.data.mapping().TryLockExclusive()) RemoveFlowDirectory(domain_, flow_.paths.dir);
}

mxlStatus FlowWriter::GetGrainInfo(std::uint64_t index, mxlGrainInfo* info) const {
  if (info == nullptr) return MXL_ERR_INVALID_ARG;
  if (!flow_.grains) return MXL_ERR_INVALID_FLOW_WRITER;
  std::memcpy(info, flow_.grains->Header(flow_.grains->SlotOf(index)), sizeof *info);
  return MXL_STATUS_OK;
}

mxlStatus FlowWriter::OpenGrain(std::uint64_t index, mxlGrainInfo* info, std::uint8_t** payload) {
  if (info == nullptr || payload == nullptr) return MXL_ERR_INVALID_ARG;
  if (!flow_.grains) return MXL_ERR_INVALID_FLOW_WRITER;
  const std::uint32_t slot = flow_.grains->SlotOf(index);
  mxlGrainInfo* h = flow_.grains->Header(slot);
  // The slot is claimed at once: readers of the grain it held now see another index (too late).
  // Its slice count and flags are cleared too (the real writer leaves the old grain's values until
  // commit), so nothing can take the half-written grain for a complete one.
  __atomic_store_n(&h->index, index, __ATOMIC_RELEASE);
  std::memcpy(info, h, sizeof *info);
  __atomic_store_n(&h->validSlices, std::uint16_t{0}, __ATOMIC_RELEASE);
  __atomic_store_n(&h->flags, 0u, __ATOMIC_RELEASE);
  *payload = flow_.grains->Payload(slot);
  openIndex_ = index;
  return MXL_STATUS_OK;
}

mxlStatus FlowWriter::CommitGrain(const mxlGrainInfo& info) {
  if (!flow_.grains) return MXL_ERR_INVALID_FLOW_WRITER;
  if (!openIndex_ || info.index != *openIndex_) return MXL_ERR_INVALID_ARG;
  const std::uint32_t slot = flow_.grains->SlotOf(info.index);
  mxlGrainInfo* h = flow_.grains->Header(slot);
  // Only the fields a writer may change are taken from the caller; version, size, grain size and
  // slice count stay as created, so no caller can make the header lie about the file.
  const std::uint16_t valid = std::min(info.validSlices, h->totalSlices);
  __atomic_store_n(&h->flags, info.flags, __ATOMIC_RELAXED);
  __atomic_store_n(&h->validSlices, valid, __ATOMIC_RELAXED);
  __atomic_store_n(&h->index, info.index, __ATOMIC_RELEASE);
  flow_.data.StoreHead(info.index);
  flow_.data.StoreLastWriteTime(mxlGetTime());
  if (valid >= h->totalSlices) openIndex_.reset();
  flow_.data.Signal();
  return MXL_STATUS_OK;
}

mxlStatus FlowWriter::CancelGrain() {
  if (!flow_.grains) return MXL_ERR_INVALID_FLOW_WRITER;
  openIndex_.reset();
  return MXL_STATUS_OK;
}

mxlStatus FlowWriter::OpenSamples(std::uint64_t index, std::size_t count,
                                  mxlMutableWrappedMultiBufferSlice* slices) {
  if (slices == nullptr) return MXL_ERR_INVALID_ARG;
  if (!flow_.samples) return MXL_ERR_INVALID_FLOW_WRITER;
  // Zero samples would make the second fragment wrap to an enormous size.
  if (count == 0 || count > MaxWriteLengthSamples()) return MXL_ERR_INVALID_ARG;
  *slices = flow_.samples->Window(index, count);
  openIndex_ = index;
  return MXL_STATUS_OK;
}

mxlStatus FlowWriter::CommitSamples() {
  if (!flow_.samples) return MXL_ERR_INVALID_FLOW_WRITER;
  // The real writer stores UINT64_MAX as the head when nothing was opened.
  if (!openIndex_) return MXL_ERR_INVALID_ARG;
  flow_.data.StoreHead(*openIndex_);
  flow_.data.StoreLastWriteTime(mxlGetTime());
  openIndex_.reset();
  // Every commit wakes readers (no batching): readers re-check the head either way.
  flow_.data.Signal();
  return MXL_STATUS_OK;
}

mxlStatus FlowWriter::CancelSamples() {
  if (!flow_.samples) return MXL_ERR_INVALID_FLOW_WRITER;
  openIndex_.reset();
  return MXL_STATUS_OK;
}

}  // namespace lumetta::mxl
