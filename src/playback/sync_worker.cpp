#include "playback/sync_worker.hpp"

#include "playback/context_values.hpp"
#include "playback/reader_attempt.hpp"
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
                                                        std::shared_ptr<AudioSink> audioSink,
                                                        RetryPolicy retry, retryDecider shouldRetry,
                                                        StatusObserver observer, waitFunc wait) {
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

base::Error SyncWorker::Run(const base::Token& token, const FeedConfig& video,
                            const FeedConfig& audio) const {
  if (base::Error err = video.Validate()) return base::Wrap(err, "validate sync video config");
  if (base::Error err = audio.Validate()) return base::Wrap(err, "validate sync audio config");
  if (!video.Active || !audio.Active) return errSyncFeedsInactive;

  workerRunSpec runSpec;
  runSpec.identity.Unit = UnitSync;
  runSpec.identity.Pair = SyncPairConfig{video, audio};
  runSpec.retry = retry;
  runSpec.decide = [this](const base::Error& err) {
    if (base::As<videoSinkError>(err) || base::As<audioSinkError>(err)) return false;
    return shouldRetry(err);
  };
  runSpec.wait = wait;
  runSpec.observer = observer;
  return runWorker(token, runSpec, [&](const base::Token& t, std::function<void()> onStable) {
    stabilityAudioSink stable(*audioSink, std::move(onStable));
    base::Error err = runSyncAttempt(t, *factory, *videoSink, stable, video, audio);
    return std::pair{stable.stable, err};
  });
}

base::Error runSyncAttempt(const base::Token& token, SyncReaderFactory& factory, VideoSink& videoSink,
                           AudioSink& audioSink, const FeedConfig& video, const FeedConfig& audio) {
  // Each sink's calls carry its own feed.
  const base::Token videoToken = withVideoSource(token, video);
  const base::Token audioToken = withAudioSource(token, audio);
  return runReaderAttempt(
      token, "sync group", factory.OpenSync(token, video, audio), errNoSyncReader,
      [&](SyncReader& reader) { return reader.ReadSync(token); },
      [&](const SyncFrame& step) {
        if (base::Error err = videoSink.ConsumeVideo(videoToken, step.Video)) {
          return base::MakeError(videoSinkError{err});
        }
        base::Error err = audioSink.ConsumeAudio(audioToken, step.Audio);
        return err ? base::MakeError(audioSinkError{err}) : err;
      });
}

}  // namespace lumetta::playback
