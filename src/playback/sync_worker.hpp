#pragma once
// Plays one synchronized video and audio pair until its token ends: reads both flows as a group,
// hands each piece of a grain's audio to the audio sink as it is read and the grain's picture to the
// video sink right after its first piece, retrying and reporting like the single-feed workers. An audio
// device that cannot be opened does not stop the picture: the worker plays on without sound and tries the
// device again with the retry back-off.
#include <functional>
#include <memory>
#include <optional>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/token.hpp"
#include "playback/config.hpp"
#include "playback/contracts.hpp"
#include "playback/retry.hpp"
#include "playback/status.hpp"

namespace lumetta::playback {

// When the batch the audio sink accepted last will be heard; empty when the output cannot tell.
using soundDueFunc = std::function<std::optional<base::SteadyTime>()>;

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
                                                                 const base::Clock*, soundDueFunc);
  SyncWorker() = default;

  std::shared_ptr<SyncReaderFactory> factory;
  std::shared_ptr<VideoSink> videoSink;
  std::shared_ptr<AudioSink> audioSink;
  RetryPolicy retry;
  retryDecider shouldRetry;
  StatusObserver observer;  // may be empty
  waitFunc wait;
  const base::Clock* clock = nullptr;  // times the audio device's retries
  soundDueFunc soundDue;               // may be empty
};

// Checks, in order: factory, video sink, audio sink, retry policy, then the decider. No clock is
// the system clock. With soundDue, each step's video frame carries when its sound will be heard.
base::Result<std::shared_ptr<SyncWorker>> NewSyncWorker(std::shared_ptr<SyncReaderFactory> factory,
                                                        std::shared_ptr<VideoSink> videoSink,
                                                        std::shared_ptr<AudioSink> audioSink,
                                                        RetryPolicy retry, retryDecider shouldRetry,
                                                        StatusObserver observer, waitFunc wait = base::Pause,
                                                        const base::Clock* clock = nullptr,
                                                        soundDueFunc soundDue = {});

// One attempt over a synchronized group; like runVideoAttempt, never ends without an error.
base::Error runSyncAttempt(const base::Token& token, SyncReaderFactory& factory, VideoSink& videoSink,
                           AudioSink& audioSink, const FeedConfig& video, const FeedConfig& audio,
                           const soundDueFunc& soundDue = {});

}  // namespace lumetta::playback
