#include "playback/audio_worker.hpp"

#include "playback/context_values.hpp"
#include "playback/reader_attempt.hpp"
#include "playback/sink_errors.hpp"
#include "playback/stability_sink.hpp"
#include "playback/worker_run.hpp"

namespace lumetta::playback {

namespace {
const base::Error errAudioFeedInactive = base::NewError("audio feed is not active");
const base::Error errNoAudioReader = base::NewError("audio reader factory returned no reader");
}  // namespace

base::Result<std::shared_ptr<AudioWorker>> NewAudioWorker(std::shared_ptr<AudioReaderFactory> factory,
                                                          std::shared_ptr<AudioSink> sink, RetryPolicy retry,
                                                          retryDecider shouldRetry, StatusObserver observer,
                                                          waitFunc wait) {
  if (base::Error err =
          checkFeedWorkerParts("audio", factory != nullptr, sink != nullptr, bool(shouldRetry), retry)) {
    return base::Fail(err);
  }
  std::shared_ptr<AudioWorker> w(new AudioWorker());
  w->factory = std::move(factory);
  w->sink = std::move(sink);
  w->retry = retry;
  w->shouldRetry = std::move(shouldRetry);
  w->observer = std::move(observer);
  w->wait = wait ? std::move(wait) : waitFunc(base::Pause);
  return w;
}

base::Error AudioWorker::Run(const base::Token& token, const FeedConfig& feed) const {
  if (base::Error err = checkFeedToRun("audio", feed, errAudioFeedInactive)) return err;

  workerRunSpec runSpec;
  runSpec.identity.Unit = UnitAudio;
  runSpec.identity.Feed = feed;
  runSpec.retry = retry;
  runSpec.decide = [this](const base::Error& err) {
    if (base::As<audioSinkError>(err) && sinkErrorIsFinal(err)) return false;
    return shouldRetry(err);
  };
  runSpec.wait = wait;
  runSpec.observer = observer;
  return runWorker(token, runSpec, [&](const base::Token& t, std::function<void()> onStable) {
    stabilityAudioSink stable(*sink, std::move(onStable));
    base::Error err = runAudioAttempt(t, *factory, stable, feed);
    return std::pair{stable.stable, err};
  });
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
        return err ? base::MakeError(audioSinkError{err}) : err;
      });
}

}  // namespace lumetta::playback
