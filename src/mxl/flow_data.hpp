#pragma once
// A flow's `data` file: the public flow record (mxlFlowInfo) followed by the private state that
// carries the creating writer's inode and the futex word readers wait on.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mxl/mapped_file.hpp"
#include "mxl/records.hpp"
#include "mxl/status_or.hpp"

namespace lumetta::mxl {

inline constexpr std::uint32_t kFlowRecordVersion = 1;
inline constexpr std::uint32_t kFlowRecordSize = 2048;

struct FlowState {
  std::uint64_t inode;        // st_ino of the data file, recorded by the creating writer
  std::uint32_t syncCounter;  // futex word: bumped whenever readers should re-check
  std::uint32_t padding;
};

struct FlowDataFile {
  mxlFlowInfo info;
  FlowState state;
};

inline constexpr std::size_t kFlowDataFileSize = 2064;
static_assert(sizeof(FlowState) == 16);
static_assert(sizeof(FlowDataFile) == kFlowDataFileSize);
static_assert(offsetof(FlowDataFile, state.inode) == 2048);
static_assert(offsetof(FlowDataFile, state.syncCounter) == 2056);

class FlowData {
 public:
  FlowData() = default;

  // Maps an existing data file read-only and checks it: at least 2064 bytes (else UNKNOWN), record
  // version 1, format video, audio or data. A missing file is FLOW_NOT_FOUND. The record's size field
  // is not checked, as MXL readers do not; it is in Info() for whoever wants to.
  static StatusOr<FlowData> OpenForReading(const std::string& path);
  // The same checks on a read-write mapping, for a writer joining an existing flow.
  static StatusOr<FlowData> OpenForWriting(const std::string& path);
  // Wraps a mapping of at least kFlowDataFileSize bytes that a writer has just created and filled.
  static FlowData Adopt(MappedFile file);

  // A copy of the record (head and times read atomically, the rest as stored).
  mxlFlowInfo Info() const;
  mxlFlowRuntimeInfo Runtime() const;

  std::uint64_t LoadHead() const;
  std::uint32_t LoadSyncCounter() const;
  const std::uint32_t* SyncWord() const { return &file()->state.syncCounter; }

  // Writer side.
  void StoreHead(std::uint64_t head);
  void StoreLastWriteTime(std::uint64_t taiNs);
  // Bumps the counter (release) and wakes every waiter.
  void Signal();

  MappedFile& mapping() { return map_; }
  const MappedFile& mapping() const { return map_; }

 private:
  static StatusOr<FlowData> open(const std::string& path, MappedFile::Access access);
  FlowDataFile* file() const { return reinterpret_cast<FlowDataFile*>(map_.data()); }

  MappedFile map_;
};

}  // namespace lumetta::mxl
