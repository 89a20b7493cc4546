#include "playback/video_worker.hpp"

#include "playback/context_values.hpp"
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
  if (!factory) return base::Fail(base::NewError("video reader factory is required"));
  if (!sink) return base::Fail(base::NewError("video sink is required"));
  if (!shouldRetry) return base::Fail(base::NewError("video decider is required"));
  if (base::Error err = retry.Validate()) return base::Fail(base::Wrap(err, "validate video retry policy"));
  std::shared_ptr<VideoWorker> w(new VideoWorker());
  w->factory = std::move(factory);
  w->sink = std::move(sink);
  w->retry = retry;
  w->shouldRetry = std::move(shouldRetry);
  w->observer = std::move(observer);
  w->wait = wait ? std::move(wait) : waitFunc(waitForRetry);
  return w;
}

base::Error VideoWorker::Run(const base::Token& token, const FeedConfig& feed) const {
  if (base::Error err = feed.Validate()) return base::Wrap(err, "validate video config");
  if (!feed.Active) return errVideoFeedInactive;

  workerRunSpec spec;
  spec.identity.Unit = UnitVideo;
  spec.identity.Feed = feed;
  spec.retry = retry;
  spec.decide = [this](const base::Error& err) {
    if (base::As<videoSinkError>(err)) return false;
    return shouldRetry(err);
  };
  spec.wait = wait;
  spec.observer = observer;
  return runWorker(token, spec, [&](const base::Token& t, std::function<void()> onStable) {
    stabilityVideoSink stable(*sink, std::move(onStable));
    base::Error err = runVideoAttempt(t, *factory, stable, feed);
    return std::pair{stable.stable, err};
  });
}

base::Error runVideoAttempt(const base::Token& parent, VideoReaderFactory& factory, VideoSink& sink,
                            const FeedConfig& feed) {
  const base::Token token = withVideoSource(parent, feed);
  auto opened = factory.OpenVideo(token, feed);
  if (!opened) return base::Wrap(errorOrUnknown(opened.error()), "open video");
  std::unique_ptr<VideoReader> reader = std::move(*opened);
  if (!reader) return base::Wrap(errNoVideoReader, "open video");

  base::Error result;
  for (;;) {
    auto frame = reader->ReadVideo(token);
    if (!frame) {
      base::Error ended = token.Err();
      result = ended ? ended : base::Wrap(errorOrUnknown(frame.error()), "read video");
      break;
    }
    if (base::Error err = sink.ConsumeVideo(token, *frame)) {
      base::Error ended = token.Err();
      result = ended ? ended : base::MakeError(videoSinkError{err});
      break;
    }
  }
  if (base::Error cerr = reader->Close()) result = base::Join(result, base::Wrap(cerr, "close video"));
  return result;
}

}  // namespace lumetta::playback
