/*
 * Opens a flow's grain files as a ring of mappings and refuses the whole set when one file does
 * not fit. Both public openers go through open, which bounds the count, then maps the files in
 * number order and passes each through misfit before keeping it. A file's position in the vector
 * is therefore the slot number that SlotOf, Header and Payload use. An early return destroys the
 * partial ring, which unmaps and closes the files it had taken.
 */
#include "mxl/grain_ring.hpp"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include <fmt/format.h>

#include "mxl/domain.hpp"

namespace lumetta::mxl {

std::string GrainFileName(std::uint32_t slot) {
  return "data." + std::to_string(slot);
}

namespace {

// Why a grain file does not fit the flow's geometry; empty when it does.
std::string misfit(const MappedFile& f, const std::uint32_t (&sliceSizes)[MXL_MAX_PLANES_PER_GRAIN]) {
  // Must come first: the header copy and the subtractions below need a file of at least 8192
  // bytes.
  if (f.size() < kGrainHeaderRegion) {
    return fmt::format("is {} bytes, shorter than its header region ({} bytes)", f.size(),
                       kGrainHeaderRegion);
  }
  mxlGrainInfo h;
  base::MappedReadGuard mapped(f.range());
  std::memcpy(&h, f.data(), sizeof h);
  // The copied fields are looked at only once the guard reports no fault.
  if (mapped.Faulted()) return "was cut while it was being opened";
  if (h.version != kGrainHeaderVersion) return fmt::format("holds grain header version {}", h.version);
  if (h.grainSize > f.size() - kGrainHeaderRegion) {
    return fmt::format("has a grain size of {} bytes beyond its {} bytes of payload", h.grainSize,
                       f.size() - kGrainHeaderRegion);
  }
  if (h.totalSlices == 0) return "has a grain of no slices";
  std::uint64_t lineBytes = 0;
  for (std::uint32_t s : sliceSizes) lineBytes += s;
  // Computed in 64 bits so that large plane sizes do not wrap. Planes of 4000 and 2000 bytes make
  // 6000 per slice, so 1080 slices need a grain size of at least 6480000.
  if (lineBytes * h.totalSlices > h.grainSize) {
    return fmt::format("has {} slices of {} bytes, more than its grain size of {} bytes", h.totalSlices,
                       lineBytes, h.grainSize);
  }
  return {};
}

}  // namespace

StatusOr<GrainRing> GrainRing::open(const std::string& grainsDir, std::uint32_t count,
                                    const std::uint32_t (&sliceSizes)[MXL_MAX_PLANES_PER_GRAIN],
                                    bool writable) {
  if (!IsDomainDirectory(grainsDir)) return Failed(MXL_ERR_FLOW_NOT_FOUND);
  // A ring of zero slots would make SlotOf divide by zero; the upper bound also limits the reserve
  // below.
  if (count == 0 || count > kMaxGrainCount) {
    Refuse(fmt::format("{}: the flow record names {} grains; a ring holds 1 to {}", grainsDir, count,
                       kMaxGrainCount));
    return Failed(MXL_ERR_UNKNOWN);
  }
  GrainRing ring;
  ring.slots_.reserve(count);
  auto access = writable ? MappedFile::Access::ReadWrite : MappedFile::Access::ReadOnly;
  for (std::uint32_t n = 0; n < count; ++n) {
    const std::string path = grainsDir + "/" + GrainFileName(n);
    auto f = MappedFile::Open(path, access);
    if (!f) {
      if (f.error() == MXL_ERR_FLOW_NOT_FOUND) Refuse(fmt::format("{} is missing", path));
      return Failed(writable && f.error() == MXL_ERR_PERMISSION_DENIED ? MXL_ERR_PERMISSION_DENIED
                                                                       : MXL_ERR_UNKNOWN);
    }
    if (std::string why = misfit(*f, sliceSizes); !why.empty()) {
      Refuse(path + " " + why);
      return Failed(MXL_ERR_UNKNOWN);
    }
    if (writable) {
      if (!f->LockShared()) return Failed(MXL_ERR_UNKNOWN);
    } else {
      f->CloseFd();  // the mapping is all a reader needs; G descriptors per reader add up
    }
    ring.slots_.push_back(std::move(*f));
  }
  return ring;
}

StatusOr<GrainRing> GrainRing::OpenForReading(const std::string& grainsDir, std::uint32_t count,
                                              const std::uint32_t (&sliceSizes)[MXL_MAX_PLANES_PER_GRAIN]) {
  return open(grainsDir, count, sliceSizes, false);
}

StatusOr<GrainRing> GrainRing::OpenForWriting(const std::string& grainsDir, std::uint32_t count,
                                              const std::uint32_t (&sliceSizes)[MXL_MAX_PLANES_PER_GRAIN]) {
  return open(grainsDir, count, sliceSizes, true);
}

// Takes ownership without running misfit or locking anything; the files must come in slot order,
// and at least one is needed before SlotOf is called.
GrainRing GrainRing::Adopt(std::vector<MappedFile> slots) {
  GrainRing ring;
  ring.slots_ = std::move(slots);
  return ring;
}

}  // namespace lumetta::mxl
