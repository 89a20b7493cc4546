/*
 * Records frames in the statistics store, if one is set, under the source read from the token,
 * then returns the downstream sink's own answer.
 */
#include "playback/stats_sinks.hpp"

#include "playback/context_values.hpp"

namespace lumetta::playback {

const base::Error ErrStatsSinkWithoutSink = base::NewError("statistics sink has no downstream sink");

base::Error VideoStatsSink::ConsumeVideo(const base::Token& token, const VideoFrame& frame) {
  if (Stats) Stats->ObserveVideo(frame, videoSourceFromContext(token));
  // The frame has been counted by now, even though the caller gets an error.
  if (!Sink) return ErrStatsSinkWithoutSink;
  return Sink->ConsumeVideo(token, frame);
}

base::Error AudioStatsSink::ConsumeAudio(const base::Token& token, const AudioFrame& frame) {
  if (Stats) Stats->ObserveAudio(frame, audioSourceFromContext(token));
  if (!Sink) return ErrStatsSinkWithoutSink;
  return Sink->ConsumeAudio(token, frame);
}

}  // namespace lumetta::playback
