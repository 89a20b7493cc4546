#pragma once
// Reads of memory that another process's file backs. When that process shrinks the file under our
// mapping, the next read of a page past the new end raises SIGBUS, which would end the program. Every
// such read runs inside a MappedReadGuard: a fault there maps a page of zeros over the faulting one,
// counts the fault for the thread and lets the read go on, so the guard can turn it into an error.
// A SIGBUS outside any guard keeps its usual effect.
//
// Typical use:
//   base::MappedReadGuard guard;
//   std::memcpy(dst, mappedSrc, n);      // or any reads of the mapping
//   if (guard.Faulted()) return base::ErrMappedFileTruncated;
//
// Guards nest; a fault counts for every guard alive on the thread. The mapping that faulted is not
// usable any more (parts of it read as zeros): whoever owns it must drop it and open the file again.
#include <cstddef>
#include <cstdint>

#include "base/error.hpp"

namespace lumetta::base {

// "flow file truncated"
extern const Error ErrMappedFileTruncated;

class MappedReadGuard {
 public:
  MappedReadGuard();
  ~MappedReadGuard();
  MappedReadGuard(const MappedReadGuard&) = delete;
  MappedReadGuard& operator=(const MappedReadGuard&) = delete;

  // Whether a read on this thread faulted since the guard was made.
  bool Faulted() const;

 private:
  std::uint64_t faultsAtStart_;
};

// Copies n bytes from a mapping; ErrMappedFileTruncated when part of the source was gone (that part
// of dst is zeros).
Error CopyMapped(void* dst, const void* src, std::size_t n);

}  // namespace lumetta::base
