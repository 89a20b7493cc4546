#pragma once
// Plays one video feed until its token ends: opens a reader, pushes every frame into the sink,
// retries with back-off within the retry policy, and reports each change of state.
#include <memory>
#include <utility>

#include "base/error.hpp"
#include "base/token.hpp"
#include "playback/config.hpp"
#include "playback/contracts.hpp"
#include "playback/feed_worker.hpp"
#include "playback/retry.hpp"
#include "playback/status.hpp"

namespace lumetta::playback {

class VideoWorker {
 public:
  // Blocking. The token's error when cancelled, the final error when it gives up. Frames reach the
  // sink with a token carrying the feed as video source.
  base::Error Run(const base::Token& token, const FeedConfig& feed) const;

 private:
  friend base::Result<std::shared_ptr<VideoWorker>> NewVideoWorker(std::shared_ptr<VideoReaderFactory>,
                                                                   std::shared_ptr<VideoSink>, RetryPolicy,
                                                                   retryDecider, StatusObserver, waitFunc);
  explicit VideoWorker(feedWorkerParts<VideoReaderFactory, VideoSink> workerParts)
      : parts(std::move(workerParts)) {}

  const feedWorkerParts<VideoReaderFactory, VideoSink> parts;
};

// Checks, in order: factory, sink, decider, retry policy. The observer may be empty. The wait is
// base::Pause in the program; tests pass their own.
base::Result<std::shared_ptr<VideoWorker>> NewVideoWorker(std::shared_ptr<VideoReaderFactory> factory,
                                                          std::shared_ptr<VideoSink> sink, RetryPolicy retry,
                                                          retryDecider shouldRetry, StatusObserver observer,
                                                          waitFunc wait = base::Pause);

// One attempt: open, read and deliver until something fails, then close. Never ends without an
// error: a read error, a sink error (as videoSinkError) or the token's error, joined with a close
// failure when there is one.
base::Error runVideoAttempt(const base::Token& token, VideoReaderFactory& factory, VideoSink& sink,
                            const FeedConfig& feed);

}  // namespace lumetta::playback
