#include "mxl/grain_ring.hpp"

#include <sys/stat.h>

#include <cstring>

#include "mxl/domain.hpp"

namespace lumetta::mxl {

std::string GrainFileName(std::uint32_t slot) {
  return "data." + std::to_string(slot);
}

namespace {

bool headerFits(const MappedFile& f, const std::uint32_t (&sliceSizes)[MXL_MAX_PLANES_PER_GRAIN]) {
  if (f.size() < kGrainHeaderRegion) return false;
  mxlGrainInfo h;
  std::memcpy(&h, f.data(), sizeof h);
  if (h.version != kGrainHeaderVersion) return false;
  if (h.grainSize > f.size() - kGrainHeaderRegion) return false;
  if (h.totalSlices == 0) return false;
  std::uint64_t lineBytes = 0;
  for (std::uint32_t s : sliceSizes) lineBytes += s;
  return lineBytes * h.totalSlices <= h.grainSize;
}

}  // namespace

StatusOr<GrainRing> GrainRing::open(const std::string& grainsDir, std::uint32_t count,
                                    const std::uint32_t (&sliceSizes)[MXL_MAX_PLANES_PER_GRAIN],
                                    bool writable) {
  if (!IsDomainDirectory(grainsDir)) return Failed(MXL_ERR_FLOW_NOT_FOUND);
  if (count == 0 || count > kMaxGrainCount) return Failed(MXL_ERR_UNKNOWN);
  GrainRing ring;
  ring.slots_.reserve(count);
  auto access = writable ? MappedFile::Access::ReadWrite : MappedFile::Access::ReadOnly;
  for (std::uint32_t n = 0; n < count; ++n) {
    auto f = MappedFile::Open(grainsDir + "/" + GrainFileName(n), access);
    if (!f) {
      return Failed(writable && f.error() == MXL_ERR_PERMISSION_DENIED ? MXL_ERR_PERMISSION_DENIED
                                                                       : MXL_ERR_UNKNOWN);
    }
    if (!headerFits(*f, sliceSizes)) return Failed(MXL_ERR_UNKNOWN);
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

GrainRing GrainRing::Adopt(std::vector<MappedFile> slots) {
  GrainRing ring;
  ring.slots_ = std::move(slots);
  return ring;
}

}  // namespace lumetta::mxl
