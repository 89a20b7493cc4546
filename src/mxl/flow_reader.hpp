#pragma once
// One open flow, read side: the flow record, and the grain ring or the sample ring, all mapped
// read-only. No lock is taken (a reader must not make a flow look written to).
//
// One thread at a time per reader; any number of readers per process.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/mapped_read.hpp"
#include "mxl/domain.hpp"
#include "mxl/flow_data.hpp"
#include "mxl/futex.hpp"
#include "mxl/grain_ring.hpp"
#include "mxl/sample_ring.hpp"
#include "mxl/uuid.hpp"

namespace lumetta::mxl {

class FlowReader {
 public:
  ~FlowReader();
  FlowReader(const FlowReader&) = delete;
  FlowReader& operator=(const FlowReader&) = delete;

  static StatusOr<std::unique_ptr<FlowReader>> Open(const std::string& domain, const Uuid& id);

  const Uuid& id() const { return id_; }
  bool discrete() const { return grains_.has_value(); }
  // The rate and geometry as they were at open; the rings stay mapped with that geometry.
  const mxlRational& rate() const { return rate_; }
  std::size_t MaxReadLengthSamples() const { return samples_ ? samples_->length() / 2 : 0; }

  mxlFlowInfo Info() const { return data_.Info(); }
  mxlFlowRuntimeInfo Runtime() const { return data_.Runtime(); }
  std::uint64_t LoadHead() const { return data_.LoadHead(); }

  // Grain `index` once at least min(minValidSlices, totalSlices) slices are in (or it is flagged
  // invalid), waiting until the deadline. OK fills a copy of the grain header and a payload pointer
  // that covers at most the mapped payload; touchAccess marks the read for the writer.
  mxlStatus GetGrain(std::uint64_t index, std::uint16_t minValidSlices, Deadline deadline, bool touchAccess,
                     mxlGrainInfo* info, const std::uint8_t** payload);

  // count samples per channel ending at `index`, waiting until the deadline.
  mxlStatus GetSamples(std::uint64_t index, std::size_t count, Deadline deadline,
                       mxlWrappedMultiBufferSlice* slices);

  // Waits until the head reaches `index` (any flow kind).
  mxlStatus WaitForHead(std::uint64_t index, Deadline deadline);

  // Every byte the reader maps (flow record, grain files or sample ring): what a guard over a read
  // of its mappings covers. Fixed from open to destruction.
  std::span<const base::MappedRange> MappedRanges() const { return ranges_; }

  // A read of one of its mappings faulted (a file shrunk under it): parts of them now read as zeros,
  // so every further call answers FLOW_INVALID until the flow is opened again.
  void MarkSpent() { spent_.store(true, std::memory_order_relaxed); }
  bool spent() const { return spent_.load(std::memory_order_relaxed); }

 private:
  FlowReader() = default;

  template <class Check>
  mxlStatus waitFor(Deadline deadline, Check check);
  mxlStatus grainAt(std::uint64_t index, std::uint16_t minValidSlices, mxlGrainInfo* info,
                    const std::uint8_t** payload) const;
  mxlStatus samplesAt(std::uint64_t index, std::size_t count, mxlWrappedMultiBufferSlice* slices) const;
  mxlStatus settle(mxlStatus s);
  bool stale() const;

  Uuid id_;
  FlowPaths paths_;
  FlowData data_;
  std::optional<GrainRing> grains_;
  std::optional<SampleRing> samples_;
  std::vector<base::MappedRange> ranges_;
  mxlRational rate_{};
  int accessFd_ = -1;
  std::int64_t lastStaleCheckNs_ = 0;  // owned by the reading thread
  std::atomic<bool> spent_{false};     // set by any thread whose guarded read of the mappings faulted
};

}  // namespace lumetta::mxl
