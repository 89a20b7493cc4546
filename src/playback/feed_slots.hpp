#pragma once
// Slots wrap a worker for the session controller: each runs its worker on a task of its own and,
// when a new configuration arrives, stops the running worker and starts a fresh one.
#include <memory>

#include "base/chan.hpp"
#include "base/error.hpp"
#include "base/token.hpp"
#include "playback/audio_worker.hpp"
#include "playback/slot_runners.hpp"
#include "playback/sync_worker.hpp"
#include "playback/video_worker.hpp"

namespace lumetta::playback {

// Every valid configuration restarts the worker, even one equal to the running one; invalid ones
// are ignored. A closed queue stops the worker and returns none; the token's end stops it and
// returns the token's error.
class VideoSlot final : public VideoSlotRunner {
 public:
  explicit VideoSlot(std::shared_ptr<const VideoWorker> worker) : worker(std::move(worker)) {}
  base::Error Run(const base::Token& token, FeedConfig initial, base::Chan<FeedConfig> configs) override;

 private:
  std::shared_ptr<const VideoWorker> worker;
};

class AudioSlot final : public AudioSlotRunner {
 public:
  explicit AudioSlot(std::shared_ptr<const AudioWorker> worker) : worker(std::move(worker)) {}
  base::Error Run(const base::Token& token, FeedConfig initial, base::Chan<FeedConfig> configs) override;

 private:
  std::shared_ptr<const AudioWorker> worker;
};

// Starts a worker only when both feeds of the pair are active.
class SyncSlot final : public SyncSlotRunner {
 public:
  explicit SyncSlot(std::shared_ptr<const SyncWorker> worker) : worker(std::move(worker)) {}
  base::Error Run(const base::Token& token, SyncPairConfig initial,
                  base::Chan<SyncPairConfig> configs) override;

 private:
  std::shared_ptr<const SyncWorker> worker;
};

base::Result<std::shared_ptr<VideoSlot>> NewVideoSlot(std::shared_ptr<const VideoWorker> worker);
base::Result<std::shared_ptr<AudioSlot>> NewAudioSlot(std::shared_ptr<const AudioWorker> worker);
base::Result<std::shared_ptr<SyncSlot>> NewSyncSlot(std::shared_ptr<const SyncWorker> worker);

}  // namespace lumetta::playback
