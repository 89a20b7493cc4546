#pragma once
// Plays one audio feed until its token ends: opens a reader, pushes every batch into the sink,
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

class AudioWorker {
 public:
  // Blocking. The token's error when cancelled, the final error when it gives up.
  base::Error Run(const base::Token& token, const FeedConfig& feed) const;

 private:
  friend base::Result<std::shared_ptr<AudioWorker>> NewAudioWorker(std::shared_ptr<AudioReaderFactory>,
                                                                   std::shared_ptr<AudioSink>, RetryPolicy,
                                                                   retryDecider, StatusObserver, waitFunc);
  explicit AudioWorker(feedWorkerParts<AudioReaderFactory, AudioSink> workerParts)
      : parts(std::move(workerParts)) {}

  const feedWorkerParts<AudioReaderFactory, AudioSink> parts;
};

// Checks, in order: factory, sink, decider, retry policy. The observer may be empty. The wait is
// base::Pause in the program; tests pass their own.
base::Result<std::shared_ptr<AudioWorker>> NewAudioWorker(std::shared_ptr<AudioReaderFactory> factory,
                                                          std::shared_ptr<AudioSink> sink, RetryPolicy retry,
                                                          retryDecider shouldRetry, StatusObserver observer,
                                                          waitFunc wait = base::Pause);

// One attempt: open, read and deliver until something fails, then close. Never ends without an
// error: a read error, a sink error (as audioSinkError) or the token's error, joined with a close
// failure when there is one.
base::Error runAudioAttempt(const base::Token& token, AudioReaderFactory& factory, AudioSink& sink,
                            const FeedConfig& feed);

}  // namespace lumetta::playback
