/*
 * Sizes, maps and windows the per-channel sample rings. Both open paths check the geometry and
 * compare the file's length with FileSize before Adopt takes the mapping, because Window does its
 * arithmetic without bounds checks. A reader learns the word size from the length and gives up the
 * descriptor; a writer brings its word size and keeps the descriptor for its lock.
 */
#include "mxl/sample_ring.hpp"

#include <fmt/format.h>

#include "mxl/domain.hpp"

namespace lumetta::mxl {

// Two checked multiplications, so an overflow cannot pass as a small valid size. A zero argument
// also yields 0, which the open paths refuse.
std::size_t SampleRing::FileSize(std::uint32_t channelCount, std::uint32_t bufferLength,
                                 std::size_t wordSize) {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::size_t>(channelCount), static_cast<std::size_t>(bufferLength),
                             &bytes) ||
      __builtin_mul_overflow(bytes, wordSize, &bytes)) {
    return 0;
  }
  return bytes;
}

// The real reader derives the word size as fileSize / (channels × L) and accepts anything, so a short
// file gives a word size of 1 (or 0) and windows that run past the mapping. Here the file has to
// match the geometry exactly.
StatusOr<SampleRing> SampleRing::OpenForReading(const std::string& path, std::uint32_t channelCount,
                                                std::uint32_t bufferLength) {
  if (channelCount == 0 || bufferLength < 2) {
    Refuse(fmt::format(
        "{}: the flow record names {} channels of {} samples; a ring needs 1 channel and 2 samples", path,
        channelCount, bufferLength));
    return Failed(MXL_ERR_UNKNOWN);
  }
  auto f = MappedFile::Open(path, MappedFile::Access::ReadOnly);
  if (!f) {
    if (f.error() == MXL_ERR_FLOW_NOT_FOUND) Refuse(fmt::format("{} is missing", path));
    return Failed(MXL_ERR_UNKNOWN);
  }
  std::size_t word = 0;
  // The two candidate sizes differ by a factor of two, so at most one can match.
  for (std::size_t w : {std::size_t{4}, std::size_t{8}}) {
    std::size_t want = FileSize(channelCount, bufferLength, w);
    if (want != 0 && f->size() == want) word = w;
  }
  if (word == 0) {
    Refuse(fmt::format("{} is {} bytes; {} channels of {} samples need {} (32-bit) or {} (64-bit)", path,
                       f->size(), channelCount, bufferLength, FileSize(channelCount, bufferLength, 4),
                       FileSize(channelCount, bufferLength, 8)));
    return Failed(MXL_ERR_UNKNOWN);
  }
  // Reading takes no lock and needs only the mapping, so no descriptor is held per open ring.
  f->CloseFd();
  return Adopt(std::move(*f), channelCount, bufferLength, word);
}

StatusOr<SampleRing> SampleRing::OpenForWriting(const std::string& path, std::uint32_t channelCount,
                                                std::uint32_t bufferLength, std::size_t wordSize) {
  if (channelCount == 0 || bufferLength < 2) return Failed(MXL_ERR_UNKNOWN);
  auto f = MappedFile::Open(path, MappedFile::Access::ReadWrite);
  // Only a permission failure keeps its own status; a missing file becomes UNKNOWN.
  if (!f) return Failed(f.error() == MXL_ERR_PERMISSION_DENIED ? MXL_ERR_PERMISSION_DENIED : MXL_ERR_UNKNOWN);
  std::size_t want = FileSize(channelCount, bufferLength, wordSize);
  if (want == 0 || f->size() != want) return Failed(MXL_ERR_UNKNOWN);
  // The lock belongs to the descriptor, which moves into the ring with the mapping and so lasts as
  // long as the ring.
  if (!f->LockShared()) return Failed(MXL_ERR_UNKNOWN);
  return Adopt(std::move(*f), channelCount, bufferLength, wordSize);
}

SampleRing SampleRing::Adopt(MappedFile file, std::uint32_t channelCount, std::uint32_t bufferLength,
                             std::size_t wordSize) {
  SampleRing r;
  r.map_ = std::move(file);
  r.channels_ = channelCount;
  r.length_ = bufferLength;
  r.word_ = wordSize;
  return r;
}

mxlMutableWrappedMultiBufferSlice SampleRing::Window(std::uint64_t index, std::size_t count) const {
  const std::uint64_t L = length_;
  const std::uint64_t end = index % L;
  // Adding L first keeps the unsigned subtraction from wrapping. With L = 8, index 10 and count 5,
  // end is 2 and start is 5: slots 5, 6, 7, then 0, 1.
  const std::uint64_t start = (end + L - count % L) % L;
  // A full ring makes start equal end and must take the second branch, giving L − start samples
  // here and the rest from slot 0.
  const std::size_t len0 = start < end ? count : static_cast<std::size_t>(L - start);
  const std::size_t len1 = count - len0;
  std::uint8_t* base = map_.data();
  mxlMutableWrappedMultiBufferSlice s{};
  s.base.fragments[0] = {base + start * word_, len0 * word_};
  s.base.fragments[1] = {base, len1 * word_};
  s.stride = static_cast<std::size_t>(L) * word_;
  s.count = channels_;
  return s;
}

}  // namespace lumetta::mxl
