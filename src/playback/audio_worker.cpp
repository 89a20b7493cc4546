/*
 * Runs an audio feed by giving the shared feed-worker code its audio parts: the labels, the rule
 * for refusing a retry, the checked dependencies and runAudioAttempt as the work of one attempt.
 * An attempt moves frames from a reader to the sink and wraps the sink's failures in
 * audioSinkError, the type the retry rule looks for.
 */
#include "playback/audio_worker.hpp"

#include "playback/context_values.hpp"
#include "playback/reader_attempt.hpp"
#include "playback/sink_errors.hpp"
#include "playback/stability_sink.hpp"
#include "playback/worker_run.hpp"

namespace lumetta::playback {

namespace {
const base::Error errNoAudioReader = base::NewError("audio reader factory returned no reader");

// Both conditions must hold: a failure that did not come from the sink is not refused here.
bool refusesAudioRetry(const base::Error& err) {
  return base::As<audioSinkError>(err) && sinkErrorIsFinal(err);
}

const feedWorkerKind audioKind{UnitAudio, "audio", base::NewError("audio feed is not active"),
                               refusesAudioRetry};
}  // namespace

base::Result<std::shared_ptr<AudioWorker>> NewAudioWorker(std::shared_ptr<AudioReaderFactory> factory,
                                                          std::shared_ptr<AudioSink> sink, RetryPolicy retry,
                                                          retryDecider shouldRetry, StatusObserver observer,
                                                          waitFunc wait) {
  auto parts = makeFeedWorkerParts(audioKind.media, std::move(factory), std::move(sink), retry,
                                   std::move(shouldRetry), std::move(observer), std::move(wait));
  if (!parts) return base::Fail(parts.error());
  // The constructor is private and open only to this friend function, so std::make_shared could
  // not call it.
  return std::shared_ptr<AudioWorker>(new AudioWorker(std::move(*parts)));
}

base::Error AudioWorker::Run(const base::Token& token, const FeedConfig& feed) const {
  return runFeedWorker<stabilityAudioSink>(token, feed, audioKind, parts, runAudioAttempt);
}

base::Error runAudioAttempt(const base::Token& token, AudioReaderFactory& factory, AudioSink& sink,
                            const FeedConfig& feed) {
  // The sink calls carry the feed, so the statistics know what they measure.
  const base::Token audioToken = withAudioSource(token, feed);
  return runReaderAttempt(
      token, "audio", factory.OpenAudio(token, feed), errNoAudioReader,
      [&](AudioReader& reader) { return reader.ReadAudio(token); },
      [&](const AudioFrame& frame) {
        base::Error err = sink.ConsumeAudio(audioToken, frame);
        // An empty error means the sink took the frame and must stay unwrapped, or each success
        // would look like a failure.
        return err ? base::MakeError(audioSinkError{err}) : err;
      });
}

}  // namespace lumetta::playback
