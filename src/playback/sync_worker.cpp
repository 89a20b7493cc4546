#include "playback/sync_worker.hpp"

#include "playback/context_values.hpp"
#include "playback/sink_errors.hpp"
#include "playback/stability_sink.hpp"
#include "playback/worker_run.hpp"

namespace lumetta::playback {

namespace {
const base::Error errSyncFeedsInactive = base::NewError("both sync feeds must be active");
const base::Error errNoSyncReader = base::NewError("sync reader factory returned no reader");
}  // namespace

base::Result<std::shared_ptr<SyncWorker>> NewSyncWorker(std::shared_ptr<SyncReaderFactory> factory,
                                                        std::shared_ptr<VideoSink> videoSink,
                                                        std::shared_ptr<AudioSink> audioSink, RetryPolicy retry,
                                                        retryDecider shouldRetry, StatusObserver observer,
                                                        waitFunc wait) {
  if (!factory) return base::Fail(base::NewError("sync reader factory is required"));
  if (!videoSink) return base::Fail(base::NewError("sync video sink is required"));
  if (!audioSink) return base::Fail(base::NewError("sync audio sink is required"));
  if (base::Error err = retry.Validate()) return base::Fail(base::Wrap(err, "validate sync retry policy"));
  if (!shouldRetry) return base::Fail(base::NewError("sync retry decider is required"));
  std::shared_ptr<SyncWorker> w(new SyncWorker());
  w->factory = std::move(factory);
  w->videoSink = std::move(videoSink);
  w->audioSink = std::move(audioSink);
  w->retry = retry;
  w->shouldRetry = std::move(shouldRetry);
  w->observer = std::move(observer);
  w->wait = wait ? std::move(wait) : waitFunc(waitForRetry);
  return w;
}

base::Error SyncWorker::Run(const base::Token& token, const FeedConfig& video, const FeedConfig& audio) const {
  if (base::Error err = video.Validate()) return base::Wrap(err, "validate sync video config");
  if (base::Error err = audio.Validate()) return base::Wrap(err, "validate sync audio config");
  if (!video.Active || !audio.Active) return errSyncFeedsInactive;

  workerRunSpec spec;
  spec.identity.Unit = UnitSync;
  spec.identity.Pair = SyncPairConfig{video, audio};
  spec.retry = retry;
  spec.decide = [this](const base::Error& err) {
    if (base::As<videoSinkError>(err) || base::As<audioSinkError>(err)) return false;
    return shouldRetry(err);
  };
  spec.wait = wait;
  spec.observer = observer;
  return runWorker(token, spec, [&](const base::Token& t, std::function<void()> onStable) {
    stabilityAudioSink stable(*audioSink, std::move(onStable));
    base::Error err = runSyncAttempt(t, *factory, *videoSink, stable, video, audio);
    return std::pair{stable.stable, err};
  });
}

base::Error runSyncAttempt(const base::Token& token, SyncReaderFactory& factory, VideoSink& videoSink,
                           AudioSink& audioSink, const FeedConfig& video, const FeedConfig& audio) {
  auto opened = factory.OpenSync(token, video, audio);
  if (!opened) return base::Wrap(errorOrUnknown(opened.error()), "open sync group");
  std::unique_ptr<SyncReader> reader = std::move(*opened);
  if (!reader) return base::Wrap(errNoSyncReader, "open sync group");

  // Only the video sink calls carry the video source.
  const base::Token videoToken = withVideoSource(token, video);
  base::Error result;
  for (;;) {
    auto step = reader->ReadSync(token);
    if (!step) {
      base::Error ended = token.Err();
      result = ended ? ended : base::Wrap(errorOrUnknown(step.error()), "read sync group");
      break;
    }
    if (base::Error err = videoSink.ConsumeVideo(videoToken, step->Video)) {
      base::Error ended = token.Err();
      result = ended ? ended : base::MakeError(videoSinkError{err});
      break;
    }
    if (base::Error err = audioSink.ConsumeAudio(token, step->Audio)) {
      base::Error ended = token.Err();
      result = ended ? ended : base::MakeError(audioSinkError{err});
      break;
    }
  }
  if (base::Error cerr = reader->Close()) result = base::Join(result, base::Wrap(cerr, "close sync group"));
  return result;
}

}  // namespace lumetta::playback
