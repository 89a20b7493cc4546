/*
 * Defines the one stalled-output error that sinkErrorIsFinal tests for.
 */
#include "playback/sink_errors.hpp"

namespace lumetta::playback {

const base::Error ErrAudioOutputStalled = base::NewError("audio output stalled");

}  // namespace lumetta::playback
