#pragma once
// Error records that mark an attempt's error as coming from the sink side rather than the source:
// such errors end the run at once and are never retried.
#include <string>

#include "base/error.hpp"

namespace lumetta::playback {

struct videoSinkError {
  base::Error err;
  std::string Text() const { return "consume video: " + err.Text(); }
  base::Error Unwrap() const { return err; }
};

struct audioSinkError {
  base::Error err;
  std::string Text() const { return "consume audio: " + err.Text(); }
  base::Error Unwrap() const { return err; }
};

// An audio sink's device (its output) could not be opened: a sink wraps such failures in this record
// so that a synchronized worker can keep the picture going and try the device again later. The
// text is the wrapped error's own.
struct audioOutputUnavailable {
  base::Error err;
  std::string Text() const { return err.Text(); }
  base::Error Unwrap() const { return err; }
};

}  // namespace lumetta::playback
