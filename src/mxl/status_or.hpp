#pragma once
// Internal results: a value or the status the public call returns.
#include <expected>

#include "mxl/status.hpp"

namespace lumetta::mxl {

template <class T>
using StatusOr = std::expected<T, mxlStatus>;

inline std::unexpected<mxlStatus> Failed(mxlStatus s) {
  return std::unexpected<mxlStatus>(s);
}

// The status for a failed file-system call: missing → FLOW_NOT_FOUND, refused → PERMISSION_DENIED,
// anything else → UNKNOWN.
mxlStatus StatusFromErrno(int err);

}  // namespace lumetta::mxl
