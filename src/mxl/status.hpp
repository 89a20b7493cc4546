#pragma once
// Status codes of the MXL calls, with the numbers other MXL processes and tools use.
#include <cstdint>

namespace lumetta::mxl {

enum mxlStatus : std::int32_t {
  MXL_STATUS_OK = 0,
  MXL_ERR_UNKNOWN = 1,
  MXL_ERR_FLOW_NOT_FOUND = 2,
  MXL_ERR_OUT_OF_RANGE_TOO_LATE = 3,
  MXL_ERR_OUT_OF_RANGE_TOO_EARLY = 4,
  MXL_ERR_INVALID_FLOW_READER = 5,
  MXL_ERR_INVALID_FLOW_WRITER = 6,
  MXL_ERR_TIMEOUT = 7,
  MXL_ERR_INVALID_ARG = 8,
  MXL_ERR_CONFLICT = 9,
  MXL_ERR_PERMISSION_DENIED = 10,
  MXL_ERR_FLOW_INVALID = 11,
  MXL_ERR_STRLEN = 1024,
  MXL_ERR_INTERRUPTED = 1025,
  MXL_ERR_NO_FABRIC = 1026,
  MXL_ERR_INVALID_STATE = 1027,
  MXL_ERR_INTERNAL = 1028,
  MXL_ERR_NOT_READY = 1029,
  MXL_ERR_NOT_FOUND = 1030,
  MXL_ERR_EXISTS = 1031,
  MXL_ERR_UNSUPPORTED_OPERATION = 1032,
};

static_assert(sizeof(mxlStatus) == 4);

}  // namespace lumetta::mxl
