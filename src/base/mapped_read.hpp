#pragma once
// Reads of memory that another process's file backs. When that process shrinks the file under our
// mapping, the next read of a page past the new end raises SIGBUS, which would end the program. Every
// such read runs inside a MappedReadGuard that names the bytes it reads: a fault at an address inside
// them maps a page of zeros over the faulting one, counts the fault for the thread and lets the read
// go on, so the guard can turn it into an error. A SIGBUS anywhere else (outside any guard, or at an
// address no guard on the thread covers) keeps its usual effect.
//
// Typical use:
//   base::MappedReadGuard guard(view);          // view: the mapped bytes about to be read
//   std::memcpy(dst, view.data(), view.size());
//   if (guard.Faulted()) return base::ErrMappedFileTruncated;
//
// A caller whose reads happen inside a library that guards its own mappings watches for them with a
// MappedFaultWatch, which covers nothing itself.
//
// Guards nest; a fault counts for every guard and watch alive on the thread. The mapping that faulted
// is not usable any more (parts of it read as zeros): whoever owns it must drop it and open the file
// again.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.hpp"

namespace lumetta::base {

// "flow file truncated"
extern const Error ErrMappedFileTruncated;

// Bytes of a mapping that a guard covers.
struct MappedRange {
  const void* begin = nullptr;
  std::size_t size = 0;
};

// Whether a truncation was seen since a point on this thread.
class MappedFaultWatch {
 public:
  MappedFaultWatch();
  MappedFaultWatch(const MappedFaultWatch&) = delete;
  MappedFaultWatch& operator=(const MappedFaultWatch&) = delete;

  // Whether a guarded read on this thread faulted since the watch was made.
  bool Faulted() const;

 private:
  std::uint64_t faultsAtStart_;
};

class MappedReadGuard {
 public:
  // Covers the bytes of one view.
  explicit MappedReadGuard(std::span<const std::uint8_t> bytes);
  MappedReadGuard(const void* begin, std::size_t size);
  explicit MappedReadGuard(MappedRange range) : MappedReadGuard(range.begin, range.size) {}
  // Covers several ranges; the caller keeps them alive and unchanged while the guard lives.
  explicit MappedReadGuard(std::span<const MappedRange> ranges);
  ~MappedReadGuard();
  MappedReadGuard(const MappedReadGuard&) = delete;
  MappedReadGuard& operator=(const MappedReadGuard&) = delete;

  // Whether a guarded read on this thread faulted since the guard was made.
  bool Faulted() const { return watch_.Faulted(); }

 private:
  void enter(const MappedRange* ranges, std::size_t count);

  MappedRange single_;
  MappedFaultWatch watch_;
};

// Copies n bytes from a mapping; ErrMappedFileTruncated when part of the source was gone (that part
// of dst is zeros).
Error CopyMapped(void* dst, const void* src, std::size_t n);

}  // namespace lumetta::base
