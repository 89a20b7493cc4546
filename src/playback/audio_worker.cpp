#include "playback/audio_worker.hpp"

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
  if (!factory) return base::Fail(base::NewError("audio reader factory is required"));
  if (!sink) return base::Fail(base::NewError("audio sink is required"));
  if (!shouldRetry) return base::Fail(base::NewError("audio decider is required"));
  if (base::Error err = retry.Validate()) return base::Fail(base::Wrap(err, "validate audio retry policy"));
  std::shared_ptr<AudioWorker> w(new AudioWorker());
  w->factory = std::move(factory);
  w->sink = std::move(sink);
  w->retry = retry;
  w->shouldRetry = std::move(shouldRetry);
  w->observer = std::move(observer);
  w->wait = wait ? std::move(wait) : waitFunc(waitForRetry);
  return w;
}

base::Error AudioWorker::Run(const base::Token& token, const FeedConfig& feed) const {
  if (base::Error err = feed.Validate()) return base::Wrap(err, "validate audio config");
  if (!feed.Active) return errAudioFeedInactive;

  workerRunSpec spec;
  spec.identity.Unit = UnitAudio;
  spec.identity.Feed = feed;
  spec.retry = retry;
  spec.decide = [this](const base::Error& err) {
    if (base::As<audioSinkError>(err)) return false;
    return shouldRetry(err);
  };
  spec.wait = wait;
  spec.observer = observer;
  return runWorker(token, spec, [&](const base::Token& t, std::function<void()> onStable) {
    stabilityAudioSink stable(*sink, std::move(onStable));
    base::Error err = runAudioAttempt(t, *factory, stable, feed);
    return std::pair{stable.stable, err};
  });
}

base::Error runAudioAttempt(const base::Token& token, AudioReaderFactory& factory, AudioSink& sink,
                            const FeedConfig& feed) {
  auto opened = factory.OpenAudio(token, feed);
  if (!opened) return base::Wrap(errorOrUnknown(opened.error()), "open audio");
  std::unique_ptr<AudioReader> reader = std::move(*opened);
  if (!reader) return base::Wrap(errNoAudioReader, "open audio");

  base::Error result;
  for (;;) {
    auto frame = reader->ReadAudio(token);
    if (!frame) {
      base::Error ended = token.Err();
      result = ended ? ended : base::Wrap(errorOrUnknown(frame.error()), "read audio");
      break;
    }
    if (base::Error err = sink.ConsumeAudio(token, *frame)) {
      base::Error ended = token.Err();
      result = ended ? ended : base::MakeError(audioSinkError{err});
      break;
    }
  }
  if (base::Error cerr = reader->Close()) result = base::Join(result, base::Wrap(cerr, "close audio"));
  return result;
}

}  // namespace lumetta::playback
