#pragma once
// Plays one synchronized video and audio pair until its token ends: reads both flows as a group,
// hands each step's video to the video sink and then its audio to the audio sink, retrying and
// reporting like the single-feed workers. An audio device that cannot be opened does not stop the
// picture: the worker plays on without sound and tries the device again with the retry back-off.
#include <memory>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/token.hpp"
#include "playback/config.hpp"
#include "playback/contracts.hpp"
#include "playback/retry.hpp"
#include "playback/status.hpp"

namespace lumetta::playback {

class SyncWorker {
 public:
  // Blocking. The token's error when cancelled, the final error when it gives up. The video sink
  // gets a token carrying the video feed as video source; the worker counts as playing once the
  // audio sink accepted a batch.
  base::Error Run(const base::Token& token, const FeedConfig& video, const FeedConfig& audio) const;

 private:
  friend base::Result<std::shared_ptr<SyncWorker>> NewSyncWorker(std::shared_ptr<SyncReaderFactory>,
                                                                 std::shared_ptr<VideoSink>,
                                                                 std::shared_ptr<AudioSink>, RetryPolicy,
                                                                 retryDecider, StatusObserver, waitFunc,
                                                                 const base::Clock*);
  SyncWorker() = default;

  std::shared_ptr<SyncReaderFactory> factory;
  std::shared_ptr<VideoSink> videoSink;
  std::shared_ptr<AudioSink> audioSink;
  RetryPolicy retry;
  retryDecider shouldRetry;
  StatusObserver observer;  // may be empty
  waitFunc wait;
  const base::Clock* clock = nullptr;  // times the audio device's retries
};

// Checks, in order: factory, video sink, audio sink, retry policy, then the decider. No clock is
// the system clock.
base::Result<std::shared_ptr<SyncWorker>> NewSyncWorker(std::shared_ptr<SyncReaderFactory> factory,
                                                        std::shared_ptr<VideoSink> videoSink,
                                                        std::shared_ptr<AudioSink> audioSink,
                                                        RetryPolicy retry, retryDecider shouldRetry,
                                                        StatusObserver observer, waitFunc wait = base::Pause,
                                                        const base::Clock* clock = nullptr);

// One attempt over a synchronized group; like runVideoAttempt, never ends without an error.
base::Error runSyncAttempt(const base::Token& token, SyncReaderFactory& factory, VideoSink& videoSink,
                           AudioSink& audioSink, const FeedConfig& video, const FeedConfig& audio);

}  // namespace lumetta::playback
