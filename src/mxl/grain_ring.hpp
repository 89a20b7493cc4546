#pragma once
// The grain files of a discrete flow: grains/data.<n> for n = 0 … G−1, each a 4096-byte grain
// header, 4096 bytes of padding and the payload at offset 8192. Grain i lives in slot i mod G.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mxl/mapped_file.hpp"
#include "mxl/records.hpp"
#include "mxl/status_or.hpp"

namespace lumetta::mxl {

inline constexpr std::size_t kGrainHeaderRegion = 8192;
inline constexpr std::uint32_t kGrainHeaderVersion = 1;
inline constexpr std::uint32_t kGrainHeaderSize = 4096;
// Far more than any history at any rate needs; keeps a corrupt grain count from exhausting maps.
inline constexpr std::uint32_t kMaxGrainCount = 16384;

std::string GrainFileName(std::uint32_t slot);  // "data.<slot>"

class GrainRing {
 public:
  GrainRing() = default;

  // Maps grains/data.0 … data.<count−1> read-only. Every file must hold its header region and the
  // payload its header announces, with version 1, at least one slice, and slices that fit the
  // payload (sum of sliceSizes × totalSlices ≤ grainSize). A missing directory is FLOW_NOT_FOUND;
  // anything else wrong is UNKNOWN.
  static StatusOr<GrainRing> OpenForReading(const std::string& grainsDir, std::uint32_t count,
                                            const std::uint32_t (&sliceSizes)[MXL_MAX_PLANES_PER_GRAIN]);
  // The same, read-write, holding a shared lock on every file (a writer joining a flow).
  static StatusOr<GrainRing> OpenForWriting(const std::string& grainsDir, std::uint32_t count,
                                            const std::uint32_t (&sliceSizes)[MXL_MAX_PLANES_PER_GRAIN]);
  static GrainRing Adopt(std::vector<MappedFile> slots);

  std::uint32_t count() const { return static_cast<std::uint32_t>(slots_.size()); }
  std::uint32_t SlotOf(std::uint64_t index) const {
    return static_cast<std::uint32_t>(index % slots_.size());
  }

  mxlGrainInfo* Header(std::uint32_t slot) const {
    return reinterpret_cast<mxlGrainInfo*>(slots_[slot].data());
  }
  std::uint8_t* Payload(std::uint32_t slot) const { return slots_[slot].data() + kGrainHeaderRegion; }
  // Bytes mapped after the header region: the most a payload pointer may cover.
  std::size_t PayloadCapacity(std::uint32_t slot) const { return slots_[slot].size() - kGrainHeaderRegion; }
  const MappedFile& slot(std::uint32_t n) const { return slots_[n]; }

 private:
  static StatusOr<GrainRing> open(const std::string& grainsDir, std::uint32_t count,
                                  const std::uint32_t (&sliceSizes)[MXL_MAX_PLANES_PER_GRAIN], bool writable);

  std::vector<MappedFile> slots_;
};

}  // namespace lumetta::mxl
