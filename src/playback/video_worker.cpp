/*
 * Binds the shared single-feed worker code to video. NewVideoWorker checks and bundles the
 * dependencies, Run passes them on with videoKind, and runVideoAttempt is the single attempt that
 * the retry loop repeats. Sink errors leave an attempt wrapped as videoSinkError, the mark that
 * refusesVideoRetry looks for.
 */
#include "playback/video_worker.hpp"

#include "playback/context_values.hpp"
#include "playback/reader_attempt.hpp"
#include "playback/sink_errors.hpp"
#include "playback/stability_sink.hpp"
#include "playback/worker_run.hpp"

namespace lumetta::playback {

namespace {
const base::Error errNoVideoReader = base::NewError("video reader factory returned no reader");

// Both tests must pass: an error without the sink's mark, such as a read error, is not refused
// here.
bool refusesVideoRetry(const base::Error& err) {
  return base::As<videoSinkError>(err) && sinkErrorIsFinal(err);
}

const feedWorkerKind videoKind{UnitVideo, "video", base::NewError("video feed is not active"),
                               refusesVideoRetry};
}  // namespace

base::Result<std::shared_ptr<VideoWorker>> NewVideoWorker(std::shared_ptr<VideoReaderFactory> factory,
                                                          std::shared_ptr<VideoSink> sink, RetryPolicy retry,
                                                          retryDecider shouldRetry, StatusObserver observer,
                                                          waitFunc wait) {
  auto parts = makeFeedWorkerParts(videoKind.media, std::move(factory), std::move(sink), retry,
                                   std::move(shouldRetry), std::move(observer), std::move(wait));
  if (!parts) return base::Fail(parts.error());
  // The constructor is private, so std::make_shared could not reach it; this friend calls new
  // itself.
  return std::shared_ptr<VideoWorker>(new VideoWorker(std::move(*parts)));
}

base::Error VideoWorker::Run(const base::Token& token, const FeedConfig& feed) const {
  return runFeedWorker<stabilityVideoSink>(token, feed, videoKind, parts, runVideoAttempt);
}

base::Error runVideoAttempt(const base::Token& parent, VideoReaderFactory& factory, VideoSink& sink,
                            const FeedConfig& feed) {
  // Factory, reader and sink must all get this derived token, since parent does not carry the feed
  // as video source.
  const base::Token token = withVideoSource(parent, feed);
  return runReaderAttempt(
      token, "video", factory.OpenVideo(token, feed), errNoVideoReader,
      [&](VideoReader& reader) { return reader.ReadVideo(token); },
      [&](const VideoFrame& frame) {
        base::Error err = sink.ConsumeVideo(token, frame);
        // An empty error passes through unwrapped; wrapping it would turn a delivered frame into a
        // failure.
        return err ? base::MakeError(videoSinkError{err}) : err;
      });
}

}  // namespace lumetta::playback
