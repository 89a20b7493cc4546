#pragma once
// No exception leaves an MXL call: anything thrown inside (allocation, file system) is UNKNOWN.
// Calls that read a flow's mappings also run under a mapped-read guard over those mappings (see
// FlowReader::MappedRanges): a file shrunk under them answers FLOW_INVALID (the reader is spent and
// must be opened again), never SIGBUS.
#include "mxl/status.hpp"

namespace lumetta::mxl {

template <class F>
mxlStatus ExceptionBarrier(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return MXL_ERR_UNKNOWN;
  }
}

}  // namespace lumetta::mxl
