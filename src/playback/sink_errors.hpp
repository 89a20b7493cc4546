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

}  // namespace lumetta::playback
