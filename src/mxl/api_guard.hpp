#pragma once
// No exception leaves an MXL call: anything thrown inside (allocation, file system) is UNKNOWN.
// Calls that read a flow's mappings also run under a mapped-read guard: a file shrunk under the
// mapping answers FLOW_INVALID (the reader is spent and must be opened again), never SIGBUS.
#include <exception>

#include "base/mapped_read.hpp"
#include "mxl/status.hpp"

namespace lumetta::mxl {

template <class F>
mxlStatus Guarded(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return MXL_ERR_UNKNOWN;
  }
}

template <class F>
mxlStatus GuardedMapped(F&& f) noexcept {
  base::MappedReadGuard mapped;
  const mxlStatus s = Guarded(f);
  return mapped.Faulted() ? MXL_ERR_FLOW_INVALID : s;
}

}  // namespace lumetta::mxl
