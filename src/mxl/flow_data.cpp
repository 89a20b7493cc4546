/*
 * Maps a flow's data file, checks its record and gives processes ordered access to the fields they
 * share. Opening copies the record under a guard and judges the copy; later reads have no guard of
 * their own and rely on the caller's. A writer stores its data first, then the head, then calls
 * Signal. Readers load with acquire to match those release stores, so a head they see comes with
 * the data written before it.
 */
#include "mxl/flow_data.hpp"

#include <cstring>

#include <fmt/format.h>

#include "mxl/domain.hpp"
#include "mxl/futex.hpp"

namespace lumetta::mxl {

StatusOr<FlowData> FlowData::open(const std::string& path, MappedFile::Access access) {
  auto m = MappedFile::Open(path, access);
  if (!m) {
    // Readers report only "not there" or "unusable"; a writer also tells a refusal apart.
    mxlStatus s = m.error();
    if (s == MXL_ERR_PERMISSION_DENIED && access == MappedFile::Access::ReadOnly) s = MXL_ERR_UNKNOWN;
    return Failed(s);
  }
  // This must come before the copy below, which would otherwise read past the end of the file.
  // 2063 bytes are refused, 2064 pass, and a longer file passes too.
  if (m->size() < kFlowDataFileSize) {
    Refuse(fmt::format("{} is {} bytes, shorter than a flow record ({} bytes)", path, m->size(),
                       kFlowDataFileSize));
    return Failed(MXL_ERR_UNKNOWN);
  }
  FlowData d;
  d.map_ = std::move(*m);
  mxlFlowInfo info;
  {
    // The size just tested can change at any moment, because another process may truncate the
    // file.
    base::MappedReadGuard mapped(d.map_.range());
    std::memcpy(&info, &d.file()->info, sizeof info);
    if (mapped.Faulted()) return Failed(MXL_ERR_FLOW_INVALID);  // shrunk while being opened
  }
  // The tests use the local copy, so the value checked is also the value reported, even if another
  // process rewrites the record meanwhile.
  if (info.version != kFlowRecordVersion) {
    Refuse(fmt::format("{} holds flow record version {}, not {}", path, info.version, kFlowRecordVersion));
    return Failed(MXL_ERR_UNKNOWN);
  }
  std::uint32_t format = info.config.common.format;
  if (!mxlIsDiscreteDataFormat(format) && !mxlIsContinuousDataFormat(format)) {
    Refuse(fmt::format("{} has flow format {}, not video, audio or data", path, format));
    return Failed(MXL_ERR_UNKNOWN);
  }
  return d;
}

StatusOr<FlowData> FlowData::OpenForReading(const std::string& path) {
  return open(path, MappedFile::Access::ReadOnly);
}

StatusOr<FlowData> FlowData::OpenForWriting(const std::string& path) {
  return open(path, MappedFile::Access::ReadWrite);
}

FlowData FlowData::Adopt(MappedFile file) {
  FlowData d;
  d.map_ = std::move(file);
  return d;
}

mxlFlowInfo FlowData::Info() const {
  mxlFlowInfo info;
  std::memcpy(&info, &file()->info, sizeof info);
  // The plain copy may catch the head or the times in the middle of an update, so the runtime part
  // is replaced by one read atomically.
  info.runtime = Runtime();
  return info;
}

mxlFlowRuntimeInfo FlowData::Runtime() const {
  const mxlFlowRuntimeInfo& rt = file()->info.runtime;
  mxlFlowRuntimeInfo out;
  std::memcpy(&out, &rt, sizeof out);
  // Acquire pairs with the release in StoreHead. The two times are for information and order
  // nothing, so relaxed is enough for them.
  out.headIndex = __atomic_load_n(&rt.headIndex, __ATOMIC_ACQUIRE);
  out.lastWriteTime = __atomic_load_n(&rt.lastWriteTime, __ATOMIC_RELAXED);
  out.lastReadTime = __atomic_load_n(&rt.lastReadTime, __ATOMIC_RELAXED);
  return out;
}

std::uint64_t FlowData::LoadHead() const {
  return __atomic_load_n(&file()->info.runtime.headIndex, __ATOMIC_ACQUIRE);
}

// A reader should take this value before it checks the head, then wait on it. If it took 7 and
// Signal makes it 8 in between, the wait on 7 returns at once and no wake-up is lost.
std::uint32_t FlowData::LoadSyncCounter() const {
  return __atomic_load_n(&file()->state.syncCounter, __ATOMIC_ACQUIRE);
}

void FlowData::StoreHead(std::uint64_t head) {
  __atomic_store_n(&file()->info.runtime.headIndex, head, __ATOMIC_RELEASE);
}

void FlowData::StoreLastWriteTime(std::uint64_t taiNs) {
  __atomic_store_n(&file()->info.runtime.lastWriteTime, taiNs, __ATOMIC_RELAXED);
}

void FlowData::Signal() {
  // The counter changes before the wake: a reader woken first could find the old value and go back
  // to sleep. Wrapping to 0 is harmless, since waiters only compare for equality.
  __atomic_fetch_add(&file()->state.syncCounter, 1u, __ATOMIC_RELEASE);
  WakeAll(&file()->state.syncCounter);
}

}  // namespace lumetta::mxl
