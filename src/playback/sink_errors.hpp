#pragma once
// Error records that mark an attempt's error as coming from the sink side rather than the source:
// such errors end the run at once and are never retried, except those that sinkErrorIsFinal lets
// through.
#include <string>

#include "base/error.hpp"
#include "base/mapped_read.hpp"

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

// "audio output stalled": the device stopped taking sound from a full queue (a USB interface
// unplugged, a sound server that hangs). An audio sink reports it inside audioOutputUnavailable and
// closes its stream, so the next batch opens the device again.
extern const base::Error ErrAudioOutputStalled;

// Whether a sink's error ends the run. A flow file cut under a sink's read is the writer's doing, not
// the sink's: a writer that recreates its flow comes back, so it is retried like a source failure.
// A stalled output is retried too: the device may take sound again once it is opened anew.
inline bool sinkErrorIsFinal(const base::Error& err) {
  return !base::Is(err, base::ErrMappedFileTruncated) && !base::Is(err, ErrAudioOutputStalled);
}

}  // namespace lumetta::playback
