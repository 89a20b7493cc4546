/*
 * Decides whether a failed attempt is repeated, ruling out cancellation before it looks at the
 * error's kind.
 */
#include "adapter/mxl/should_retry.hpp"

#include "base/token.hpp"
#include "source/source_error.hpp"

namespace lumetta::adapter::mxl {

bool ShouldRetry(const base::Error& err) {
  if (base::IsCancellation(err)) return false;
  return source::KindOf(err) != source::ErrorKindInvalid;
}

}  // namespace lumetta::adapter::mxl
