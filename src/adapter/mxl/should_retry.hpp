#pragma once
// The retry decision the feed workers apply to every failed attempt of an MXL feed.
#include "base/error.hpp"

namespace lumetta::adapter::mxl {

// False when the chain holds a token's cancellation, or when its first SourceError is of kind
// ErrorKindInvalid; true otherwise (a passed deadline, kinds 0, 1, 2 or any other, plain errors).
bool ShouldRetry(const base::Error& err);

}  // namespace lumetta::adapter::mxl
