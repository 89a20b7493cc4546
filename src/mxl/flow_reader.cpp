#include "mxl/flow_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/mapped_read.hpp"

namespace lumetta::mxl {

namespace {
// How often a reader that keeps getting data checks that its flow was not replaced or removed.
constexpr std::int64_t kStaleCheckIntervalNs = 1'000'000'000;
}  // namespace

FlowReader::~FlowReader() {
  if (accessFd_ >= 0) close(accessFd_);
}

StatusOr<std::unique_ptr<FlowReader>> FlowReader::Open(const std::string& domain, const Uuid& id) {
  std::unique_ptr<FlowReader> r(new FlowReader());
  r->id_ = id;
  r->paths_ = FlowPaths::For(domain, id);
  if (!IsDomainDirectory(r->paths_.dir)) return Failed(MXL_ERR_FLOW_NOT_FOUND);

  auto data = FlowData::OpenForReading(r->paths_.data);
  if (!data) return Failed(data.error());
  r->data_ = std::move(*data);
  r->data_.mapping().CloseFd();
  // The geometry is taken once: the rings are mapped for it, whatever the record says later.
  mxlFlowInfo info;
  {
    base::MappedReadGuard mapped(r->data_.mapping().range());
    info = r->data_.Info();
    if (mapped.Faulted()) return Failed(MXL_ERR_FLOW_INVALID);
  }
  r->rate_ = info.config.common.grainRate;

  if (mxlIsDiscreteDataFormat(info.config.common.format)) {
    auto ring = GrainRing::OpenForReading(r->paths_.grains, info.config.discrete.grainCount,
                                          info.config.discrete.sliceSizes);
    if (!ring) return Failed(ring.error());
    r->grains_ = std::move(*ring);
    r->accessFd_ = OpenDomainFile(r->paths_.access, O_RDWR);  // optional: read-only domains work
  } else {
    const int defFd = OpenDomainFile(r->paths_.flowDef, O_RDONLY);
    if (defFd < 0) {
      if (errno == ENOENT) Refuse(r->paths_.flowDef + " is missing");
      return Failed(MXL_ERR_UNKNOWN);
    }
    close(defFd);
    auto ring = SampleRing::OpenForReading(r->paths_.channels, info.config.continuous.channelCount,
                                           info.config.continuous.bufferLength);
    if (!ring) return Failed(ring.error());
    r->samples_ = std::move(*ring);
  }
  r->ranges_.push_back(r->data_.mapping().range());
  if (r->grains_) {
    for (std::uint32_t n = 0; n < r->grains_->count(); ++n) r->ranges_.push_back(r->grains_->slot(n).range());
  } else {
    r->ranges_.push_back(r->samples_->mapping().range());
  }
  r->lastStaleCheckNs_ = MonotonicNs();
  return r;
}

// The blocking protocol: take the counter before checking, so a commit between the check and the
// wait is not missed; re-check after every wake. A wait that runs out answers TOO_EARLY (never a
// time-out). One last check after the deadline catches data a writer published without waking
// anyone (writers may signal only once per batch).
template <class Check>
mxlStatus FlowReader::waitFor(Deadline deadline, Check check) {
  base::MappedReadGuard mapped(MappedRanges());  // a shrunk file reads as zeros: stop waiting on it
  for (;;) {
    if (mapped.Faulted()) return MXL_ERR_FLOW_INVALID;
    std::uint32_t seen = data_.LoadSyncCounter();
    mxlStatus s = check();
    if (s != MXL_ERR_OUT_OF_RANGE_TOO_EARLY) return settle(s);
    if (!WaitForChange(data_.SyncWord(), seen, deadline)) return settle(check());
  }
}

mxlStatus FlowReader::grainAt(std::uint64_t index, std::uint16_t minValidSlices, mxlGrainInfo* info,
                              const std::uint8_t** payload) const {
  const std::uint64_t head = data_.LoadHead();
  if (index > head) return MXL_ERR_OUT_OF_RANGE_TOO_EARLY;
  const std::uint32_t count = grains_->count();
  const std::uint64_t minIndex = head >= count ? head - count + 1 : 0;
  if (index < minIndex) return MXL_ERR_OUT_OF_RANGE_TOO_LATE;

  const std::uint32_t slot = grains_->SlotOf(index);
  const mxlGrainInfo* h = grains_->Header(slot);
  // The real reader hands out whatever the slot holds. Here the slot must hold the grain asked for:
  // a later index means it is being overwritten (too late); an earlier one means the writer skipped
  // this index (too late), unless it is the head, whose header may still be on its way.
  const std::uint64_t held = __atomic_load_n(&h->index, __ATOMIC_ACQUIRE);
  if (held != index) {
    return held > index || index < head ? MXL_ERR_OUT_OF_RANGE_TOO_LATE : MXL_ERR_OUT_OF_RANGE_TOO_EARLY;
  }
  const std::uint32_t flags = __atomic_load_n(&h->flags, __ATOMIC_ACQUIRE);
  const std::uint16_t valid = __atomic_load_n(&h->validSlices, __ATOMIC_ACQUIRE);
  const std::uint16_t total = __atomic_load_n(&h->totalSlices, __ATOMIC_RELAXED);
  if (valid < std::min(minValidSlices, total) && (flags & MXL_GRAIN_FLAG_INVALID) == 0) {
    return MXL_ERR_OUT_OF_RANGE_TOO_EARLY;
  }
  std::memcpy(info, h, sizeof *info);
  info->index = held;
  info->flags = flags;
  info->validSlices = valid;
  info->totalSlices = total;
  // A header that claims more payload than the file maps is refused rather than handed out.
  if (info->grainSize > grains_->PayloadCapacity(slot)) return MXL_ERR_UNKNOWN;
  if (__atomic_load_n(&h->index, __ATOMIC_ACQUIRE) != index) return MXL_ERR_OUT_OF_RANGE_TOO_LATE;
  *payload = grains_->Payload(slot);
  return MXL_STATUS_OK;
}

mxlStatus FlowReader::GetGrain(std::uint64_t index, std::uint16_t minValidSlices, Deadline deadline,
                               bool touchAccess, mxlGrainInfo* info, const std::uint8_t** payload) {
  if (!grains_) return MXL_ERR_INVALID_FLOW_READER;
  mxlGrainInfo copy;
  const std::uint8_t* p = nullptr;
  mxlStatus s = waitFor(deadline, [&] { return grainAt(index, minValidSlices, &copy, &p); });
  if (s != MXL_STATUS_OK) return s;
  std::memcpy(info, &copy, sizeof copy);
  *payload = p;
  if (touchAccess && accessFd_ >= 0) {
    const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    futimens(accessFd_, times);
  }
  return MXL_STATUS_OK;
}

mxlStatus FlowReader::samplesAt(std::uint64_t index, std::size_t count,
                                mxlWrappedMultiBufferSlice* slices) const {
  const std::uint64_t head = data_.LoadHead();
  if (index > head) return MXL_ERR_OUT_OF_RANGE_TOO_EARLY;
  const std::uint64_t half = samples_->length() / 2;
  const std::uint64_t minIndex = head >= half ? head - half : 0;
  if (index < minIndex || index - minIndex < count) return MXL_ERR_OUT_OF_RANGE_TOO_LATE;
  const mxlMutableWrappedMultiBufferSlice w = samples_->Window(index, count);
  for (int f = 0; f < 2; ++f) {
    slices->base.fragments[f].pointer = w.base.fragments[f].pointer;
    slices->base.fragments[f].size = w.base.fragments[f].size;
  }
  slices->stride = w.stride;
  slices->count = w.count;
  return MXL_STATUS_OK;
}

mxlStatus FlowReader::GetSamples(std::uint64_t index, std::size_t count, Deadline deadline,
                                 mxlWrappedMultiBufferSlice* slices) {
  if (!samples_) return MXL_ERR_INVALID_FLOW_READER;
  // The real reader computes a wrapped, enormous second fragment for zero samples.
  if (count == 0) return MXL_ERR_INVALID_ARG;
  return waitFor(deadline, [&] { return samplesAt(index, count, slices); });
}

mxlStatus FlowReader::WaitForHead(std::uint64_t index, Deadline deadline) {
  return waitFor(deadline,
                 [&] { return data_.LoadHead() >= index ? MXL_STATUS_OK : MXL_ERR_OUT_OF_RANGE_TOO_EARLY; });
}

// A flow whose data file was removed or replaced (a new writer, a new inode) will never move again
// in this mapping. The real reader checks only when an answer is too early, so a reader that keeps
// reading at the frozen head would get OK forever; here a too-late answer is checked as well, and an
// OK answer at most once a second.
mxlStatus FlowReader::settle(mxlStatus s) {
  if (s == MXL_ERR_OUT_OF_RANGE_TOO_EARLY || s == MXL_ERR_OUT_OF_RANGE_TOO_LATE) {
    return stale() ? MXL_ERR_FLOW_INVALID : s;
  }
  if (s == MXL_STATUS_OK) {
    const std::int64_t now = MonotonicNs();
    if (now - lastStaleCheckNs_ >= kStaleCheckIntervalNs) {
      lastStaleCheckNs_ = now;
      if (stale()) return MXL_ERR_FLOW_INVALID;
    }
  }
  return s;
}

bool FlowReader::stale() const {
  struct stat st {};
  if (stat(paths_.data.c_str(), &st) != 0) return true;
  return st.st_ino != data_.mapping().inode() || st.st_dev != data_.mapping().device();
}

}  // namespace lumetta::mxl
