#pragma once
// No exception leaves an MXL call: anything thrown inside (allocation, file system) is UNKNOWN.
#include <exception>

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

}  // namespace lumetta::mxl
