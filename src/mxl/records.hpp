/*
 * Plain fixed-layout structs, constants and two format tests, through which the shared flow and
 * grain records are read and written. A flow record nests a common part, a union chosen by the
 * stored format, and the runtime counters; grain headers stand apart in their own files. The slice
 * structs at the end carry process-local pointers into a mapping, so they mean nothing to another
 * process. The static_asserts pin sizes and offsets, so a moved field stops the build instead of
 * shifting shared data.
 */
#pragma once
// The records MXL callers exchange with the library, laid out byte for byte as in the shared files
// (LP64, host byte order). mxlFlowInfo is the first 2048 bytes of a flow's `data` file and
// mxlGrainInfo the first 4096 bytes of each grain file, so both are copied to and from shared memory
// as they are.
#include <cstddef>
#include <cstdint>

namespace lumetta::mxl {

inline constexpr std::uint32_t MXL_GRAIN_FLAG_INVALID = 0x1;
// The two special slice counts sit at the ends of the 16-bit range that totalSlices and
// validSlices use.
inline constexpr std::uint16_t MXL_GRAIN_VALID_SLICES_ANY = 0;
inline constexpr std::uint16_t MXL_GRAIN_VALID_SLICES_ALL = 0xFFFF;
// The time conversions return this for timestamps as well as indices, so test for it before doing
// arithmetic: adding 1 wraps to 0.
inline constexpr std::uint64_t MXL_UNDEFINED_INDEX = UINT64_MAX;
inline constexpr std::size_t MXL_MAX_PLANES_PER_GRAIN = 4;
inline constexpr std::uint32_t MXL_DATA_FORMAT_GRAIN_SIZE = 4096;

// Flow formats as stored in the flow record. Video and data are discrete (grains), audio is
// continuous (sample rings).
inline constexpr std::uint32_t MXL_DATA_FORMAT_UNSPECIFIED = 0;
inline constexpr std::uint32_t MXL_DATA_FORMAT_VIDEO = 1;
inline constexpr std::uint32_t MXL_DATA_FORMAT_AUDIO = 2;
inline constexpr std::uint32_t MXL_DATA_FORMAT_DATA = 3;

inline constexpr std::uint32_t MXL_PAYLOAD_LOCATION_HOST_MEMORY = 0;
inline constexpr std::uint32_t MXL_PAYLOAD_LOCATION_DEVICE_MEMORY = 1;

// UNSPECIFIED and unknown numbers are false in both tests: format 7 is neither discrete nor
// continuous, so negating one test does not give the other.
constexpr bool mxlIsDiscreteDataFormat(std::uint32_t format) {
  return format == MXL_DATA_FORMAT_VIDEO || format == MXL_DATA_FORMAT_DATA;
}
constexpr bool mxlIsContinuousDataFormat(std::uint32_t format) {
  return format == MXL_DATA_FORMAT_AUDIO;
}

// Kept as a fraction so that rates such as 30000/1001 stay exact. A zero in either field makes the
// rate unusable for the time conversions.
typedef struct mxlRational_t {
  std::int64_t numerator;
  std::int64_t denominator;
} mxlRational;

// The parts add up without padding: 16 (id) + 8 (format, flags) + 16 (rate) + 16 (four words) + 72
// reserved = 128. A new field has to be taken out of reserved.
typedef struct mxlCommonFlowConfigInfo_t {
  std::uint8_t id[16];  // flow UUID bytes in textual order
  std::uint32_t format;
  std::uint32_t flags;
  mxlRational grainRate;  // grain (or field) rate; the sample rate for audio
  std::uint32_t maxCommitBatchSizeHint;
  std::uint32_t maxSyncBatchSizeHint;
  std::uint32_t payloadLocation;
  std::int32_t deviceIndex;
  std::uint8_t reserved[72];
} mxlCommonFlowConfigInfo;

// 4 × 4 bytes of slice sizes + 4 + 44 reserved = 64, the same as the continuous record, so the
// union has one size for every format.
typedef struct mxlDiscreteFlowConfigInfo_t {
  std::uint32_t sliceSizes[MXL_MAX_PLANES_PER_GRAIN];  // bytes per slice (line) of each plane
  std::uint32_t grainCount;
  std::uint8_t reserved[44];
} mxlDiscreteFlowConfigInfo;

typedef struct mxlContinuousFlowConfigInfo_t {
  std::uint32_t channelCount;
  // Together with the word size this fixes the ring file's length: 2 channels of 48000 four-byte
  // samples take 384000 bytes.
  std::uint32_t bufferLength;  // samples per channel ring
  std::uint8_t reserved[56];
} mxlContinuousFlowConfigInfo;

typedef struct mxlFlowConfigInfo_t {
  mxlCommonFlowConfigInfo common;
  // common.format decides which member holds. channelCount lies over sliceSizes[0] and
  // bufferLength over sliceSizes[1], so reading the wrong member gives a plausible number, not an
  // error.
  union {
    mxlDiscreteFlowConfigInfo discrete;
    mxlContinuousFlowConfigInfo continuous;
  };
} mxlFlowConfigInfo;

typedef struct mxlFlowRuntimeInfo_t {
  // The synchronization group counts an index at or below this one as arrived.
  std::uint64_t headIndex;
  std::uint64_t lastWriteTime;  // TAI ns
  std::uint64_t lastReadTime;   // TAI ns
  std::uint8_t reserved[40];
} mxlFlowRuntimeInfo;

// 4 + 4 + 192 (config) + 64 (runtime) + 1784 reserved = 2048.
typedef struct mxlFlowInfo_t {
  std::uint32_t version;
  std::uint32_t size;
  mxlFlowConfigInfo config;
  mxlFlowRuntimeInfo runtime;
  std::uint8_t reserved[1784];
} mxlFlowInfo;

// The named fields end at byte 28, and 4068 reserved bytes fill the header up to 4096.
typedef struct mxlGrainInfo_t {
  std::uint32_t version;
  std::uint32_t size;
  std::uint64_t index;
  std::uint32_t flags;
  std::uint32_t grainSize;
  std::uint16_t totalSlices;
  std::uint16_t validSlices;
  std::uint8_t reserved[4068];
} mxlGrainInfo;

// Const and mutable slices share one layout but are separate types, so code given a read window
// cannot write through it without a cast.
typedef struct mxlBufferSlice_t {
  const void* pointer;
  std::size_t size;
} mxlBufferSlice;

typedef struct mxlMutableBufferSlice_t {
  void* pointer;
  std::size_t size;
} mxlMutableBufferSlice;

// Two fragments are enough because a window no longer than its ring wraps at most once. Without a
// wrap the second has size 0.
typedef struct mxlWrappedBufferSlice_t {
  mxlBufferSlice fragments[2];
} mxlWrappedBufferSlice;

typedef struct mxlMutableWrappedBufferSlice_t {
  mxlMutableBufferSlice fragments[2];
} mxlMutableWrappedBufferSlice;

// A window of a sample ring: channel c of fragment f starts at fragments[f].pointer + c * stride.
typedef struct mxlWrappedMultiBufferSlice_t {
  mxlWrappedBufferSlice base;
  // Bytes from one channel's ring to the next. Fragment sizes cover a single channel, so the same
  // size applies at every stride step.
  std::size_t stride;
  std::size_t count;  // channels
} mxlWrappedMultiBufferSlice;

typedef struct mxlMutableWrappedMultiBufferSlice_t {
  mxlMutableWrappedBufferSlice base;
  std::size_t stride;
  std::size_t count;
} mxlMutableWrappedMultiBufferSlice;

// Opaque handles.
class Instance;
// Declared only, so a caller can hold and pass the pointers without seeing the classes.
class FlowReader;
class FlowWriter;
class FlowSynchronizationGroup;
using mxlInstance = Instance*;
using mxlFlowReader = FlowReader*;
using mxlFlowWriter = FlowWriter*;
using mxlFlowSynchronizationGroup = FlowSynchronizationGroup*;

static_assert(sizeof(mxlRational) == 16);
static_assert(offsetof(mxlRational, denominator) == 8);

static_assert(sizeof(mxlCommonFlowConfigInfo) == 128);
static_assert(offsetof(mxlCommonFlowConfigInfo, format) == 16);
static_assert(offsetof(mxlCommonFlowConfigInfo, flags) == 20);
static_assert(offsetof(mxlCommonFlowConfigInfo, grainRate) == 24);
static_assert(offsetof(mxlCommonFlowConfigInfo, maxCommitBatchSizeHint) == 40);
static_assert(offsetof(mxlCommonFlowConfigInfo, maxSyncBatchSizeHint) == 44);
static_assert(offsetof(mxlCommonFlowConfigInfo, payloadLocation) == 48);
static_assert(offsetof(mxlCommonFlowConfigInfo, deviceIndex) == 52);
static_assert(offsetof(mxlCommonFlowConfigInfo, reserved) == 56);
static_assert(sizeof(mxlDiscreteFlowConfigInfo) == 64);
static_assert(offsetof(mxlDiscreteFlowConfigInfo, grainCount) == 16);
static_assert(sizeof(mxlContinuousFlowConfigInfo) == 64);
static_assert(offsetof(mxlContinuousFlowConfigInfo, bufferLength) == 4);
static_assert(sizeof(mxlFlowConfigInfo) == 192);
static_assert(offsetof(mxlFlowConfigInfo, discrete) == 128);
static_assert(offsetof(mxlFlowConfigInfo, continuous) == 128);
static_assert(sizeof(mxlFlowRuntimeInfo) == 64);
static_assert(offsetof(mxlFlowRuntimeInfo, lastWriteTime) == 8);
static_assert(offsetof(mxlFlowRuntimeInfo, lastReadTime) == 16);
static_assert(offsetof(mxlFlowRuntimeInfo, reserved) == 24);

// The 8-byte alignment keeps the 64-bit fields naturally aligned in the mapping; headIndex, for
// one, sits at 200 = 25 × 8.
static_assert(sizeof(mxlFlowInfo) == 2048 && alignof(mxlFlowInfo) == 8);
static_assert(offsetof(mxlFlowInfo, size) == 4);
static_assert(offsetof(mxlFlowInfo, config) == 8);
static_assert(offsetof(mxlFlowInfo, config.common.id) == 8);
static_assert(offsetof(mxlFlowInfo, config.common.format) == 24);
static_assert(offsetof(mxlFlowInfo, config.common.grainRate.numerator) == 32);
static_assert(offsetof(mxlFlowInfo, config.common.grainRate.denominator) == 40);
static_assert(offsetof(mxlFlowInfo, config.common.maxCommitBatchSizeHint) == 48);
static_assert(offsetof(mxlFlowInfo, config.common.deviceIndex) == 60);
// Offsets here count from the start of the flow record: config at 8 plus 128 common bytes puts
// both union members at 136.
static_assert(offsetof(mxlFlowInfo, config.discrete.sliceSizes) == 136);
static_assert(offsetof(mxlFlowInfo, config.discrete.grainCount) == 152);
static_assert(offsetof(mxlFlowInfo, config.continuous.channelCount) == 136);
static_assert(offsetof(mxlFlowInfo, config.continuous.bufferLength) == 140);
// 8 + 192 bytes of config = 200.
static_assert(offsetof(mxlFlowInfo, runtime.headIndex) == 200);
static_assert(offsetof(mxlFlowInfo, runtime.lastWriteTime) == 208);
static_assert(offsetof(mxlFlowInfo, runtime.lastReadTime) == 216);
static_assert(offsetof(mxlFlowInfo, reserved) == 264);

static_assert(sizeof(mxlGrainInfo) == 4096 && alignof(mxlGrainInfo) == 8);
static_assert(offsetof(mxlGrainInfo, size) == 4);
static_assert(offsetof(mxlGrainInfo, index) == 8);
static_assert(offsetof(mxlGrainInfo, flags) == 16);
static_assert(offsetof(mxlGrainInfo, grainSize) == 20);
static_assert(offsetof(mxlGrainInfo, totalSlices) == 24);
static_assert(offsetof(mxlGrainInfo, validSlices) == 26);
static_assert(offsetof(mxlGrainInfo, reserved) == 28);

static_assert(sizeof(mxlBufferSlice) == 16);
static_assert(sizeof(mxlWrappedBufferSlice) == 32);
// Two fragments of 16 bytes, then stride and count of 8 each.
static_assert(sizeof(mxlWrappedMultiBufferSlice) == 48 && alignof(mxlWrappedMultiBufferSlice) == 8);
static_assert(offsetof(mxlWrappedMultiBufferSlice, base.fragments[1].pointer) == 16);
static_assert(offsetof(mxlWrappedMultiBufferSlice, base.fragments[1].size) == 24);
static_assert(offsetof(mxlWrappedMultiBufferSlice, stride) == 32);
static_assert(offsetof(mxlWrappedMultiBufferSlice, count) == 40);
static_assert(sizeof(mxlMutableWrappedMultiBufferSlice) == 48);
static_assert(offsetof(mxlMutableWrappedMultiBufferSlice, stride) == 32);

}  // namespace lumetta::mxl
