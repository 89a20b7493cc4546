/*
 * Adapts the video, audio and sync workers to the common slot loop. Each Run describes its
 * configuration type to runSlotLoop through three functions, to run the worker, validate a
 * configuration and tell whether it is active, plus a text for an invalid initial configuration.
 * The loop then does the starting and stopping.
 */
#include "playback/feed_slots.hpp"

#include "playback/slot_loop.hpp"

namespace lumetta::playback {

base::Result<std::shared_ptr<VideoSlot>> NewVideoSlot(std::shared_ptr<const VideoWorker> worker) {
  // Refused here because the slot's constructor does not check, and Run dereferences the worker
  // without a test.
  if (!worker) return base::Fail(base::NewError("video worker is required"));
  return std::make_shared<VideoSlot>(std::move(worker));
}

base::Result<std::shared_ptr<AudioSlot>> NewAudioSlot(std::shared_ptr<const AudioWorker> worker) {
  if (!worker) return base::Fail(base::NewError("audio worker is required"));
  return std::make_shared<AudioSlot>(std::move(worker));
}

base::Result<std::shared_ptr<SyncSlot>> NewSyncSlot(std::shared_ptr<const SyncWorker> worker) {
  if (!worker) return base::Fail(base::NewError("sync worker is required"));
  return std::make_shared<SyncSlot>(std::move(worker));
}

base::Error VideoSlot::Run(const base::Token& token, FeedConfig initial, base::Chan<FeedConfig> configs) {
  // The lambda holds its own shared_ptr, so the worker lives as long as this loop setup, whatever
  // happens to the slot.
  slotLoopSetup<FeedConfig> loopSetup{
      [w = worker](const base::Token& t, const FeedConfig& c) { return w->Run(t, c); },
      [](const FeedConfig& c) { return c.Validate(); },
      [](const FeedConfig& c) { return c.Active; },
      "validate initial video config",
  };
  return runSlotLoop(token, initial, configs, loopSetup);
}

base::Error AudioSlot::Run(const base::Token& token, FeedConfig initial, base::Chan<FeedConfig> configs) {
  slotLoopSetup<FeedConfig> loopSetup{
      [w = worker](const base::Token& t, const FeedConfig& c) { return w->Run(t, c); },
      [](const FeedConfig& c) { return c.Validate(); },
      [](const FeedConfig& c) { return c.Active; },
      "validate initial audio config",
  };
  return runSlotLoop(token, initial, configs, loopSetup);
}

base::Error SyncSlot::Run(const base::Token& token, SyncPairConfig initial,
                          base::Chan<SyncPairConfig> configs) {
  // The pair travels as one configuration, so a change to either feed restarts both together.
  slotLoopSetup<SyncPairConfig> loopSetup{
      [w = worker](const base::Token& t, const SyncPairConfig& c) { return w->Run(t, c.Video, c.Audio); },
      [](const SyncPairConfig& c) { return c.Validate(); },
      [](const SyncPairConfig& c) { return c.Active(); },
      "validate initial sync config",
  };
  return runSlotLoop(token, initial, configs, loopSetup);
}

}  // namespace lumetta::playback
