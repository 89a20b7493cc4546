#include "playback/video_worker.hpp"

#include "playback/context_values.hpp"
#include "playback/reader_attempt.hpp"
#include "playback/sink_errors.hpp"
#include "playback/stability_sink.hpp"
#include "playback/worker_run.hpp"

namespace lumetta::playback {

namespace {
const base::Error errVideoFeedInactive = base::NewError("video feed is not active");
const base::Error errNoVideoReader = base::NewError("video reader factory returned no reader");
}  // namespace

base::Result<std::shared_ptr<VideoWorker>> NewVideoWorker(std::shared_ptr<VideoReaderFactory> factory,
                                                          std::shared_ptr<VideoSink> sink, RetryPolicy retry,
                                                          retryDecider shouldRetry, StatusObserver observer,
                                                          waitFunc wait) {
  if (base::Error err =
          checkFeedWorkerParts("video", factory != nullptr, sink != nullptr, bool(shouldRetry), retry)) {
    return base::Fail(err);
  }
  std::shared_ptr<VideoWorker> w(new VideoWorker());
  w->factory = std::move(factory);
  w->sink = std::move(sink);
  w->retry = retry;
  w->shouldRetry = std::move(shouldRetry);
  w->observer = std::move(observer);
  w->wait = wait ? std::move(wait) : waitFunc(base::Pause);
  return w;
}

base::Error VideoWorker::Run(const base::Token& token, const FeedConfig& feed) const {
  if (base::Error err = checkFeedToRun("video", feed, errVideoFeedInactive)) return err;

  workerRunSpec runSpec;
  runSpec.identity.Unit = UnitVideo;
  runSpec.identity.Feed = feed;
  runSpec.retry = retry;
  runSpec.decide = [this](const base::Error& err) {
    if (base::As<videoSinkError>(err) && sinkErrorIsFinal(err)) return false;
    return shouldRetry(err);
  };
  runSpec.wait = wait;
  runSpec.observer = observer;
  return runWorker(token, runSpec, [&](const base::Token& t, std::function<void()> onStable) {
    stabilityVideoSink stable(*sink, std::move(onStable));
    base::Error err = runVideoAttempt(t, *factory, stable, feed);
    return std::pair{stable.stable, err};
  });
}

base::Error runVideoAttempt(const base::Token& parent, VideoReaderFactory& factory, VideoSink& sink,
                            const FeedConfig& feed) {
  const base::Token token = withVideoSource(parent, feed);
  return runReaderAttempt(
      token, "video", factory.OpenVideo(token, feed), errNoVideoReader,
      [&](VideoReader& reader) { return reader.ReadVideo(token); },
      [&](const VideoFrame& frame) {
        base::Error err = sink.ConsumeVideo(token, frame);
        return err ? base::MakeError(videoSinkError{err}) : err;
      });
}

}  // namespace lumetta::playback
