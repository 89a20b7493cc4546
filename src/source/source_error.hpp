#pragma once
// The error record every MXL source returns: which step failed, how the failure should be treated,
// and the underlying cause (an MXL status, a decode error, a validation text). The reader adapters
// and the retry decision look it up in an error's chain with base::As<SourceError>.
#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace lumetta::source {

// How a failure is treated. Kept as a plain 8-bit code: values beyond the named ones may appear
// and are treated like ErrorKindNone by the retry decision.
enum ErrorKind : std::uint8_t {
  ErrorKindNone = 0,         // not a source error; counts as retryable
  ErrorKindTemporary = 1,    // the data is not there yet or was missed; ridden out by the reader adapter
  ErrorKindUnavailable = 2,  // the flow failed to open or to read; retried with back-off
  ErrorKindInvalid = 3,      // the feed or flow is unusable as configured; not retried
};

struct SourceError {
  std::string Op;  // the step that failed; may be empty
  ErrorKind Kind = ErrorKindNone;
  base::Error Err;  // the cause

  // The cause's text, prefixed with "Op: " when Op is set.
  std::string Text() const;
  base::Error Unwrap() const { return Err; }
};

// A SourceError as an Error value (text "Op: cause", unwrapping to cause).
base::Error NewSourceError(std::string op, ErrorKind kind, base::Error cause);

// The kind of the first SourceError in err's chain, ErrorKindNone when there is none.
ErrorKind KindOf(const base::Error& err);

}  // namespace lumetta::source
