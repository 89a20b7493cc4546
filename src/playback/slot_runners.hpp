#pragma once
// What the session controller needs of a slot: run until the token ends, starting from an initial
// configuration and taking further ones from a rendezvous queue.
#include "base/chan.hpp"
#include "base/error.hpp"
#include "base/token.hpp"
#include "playback/config.hpp"

namespace lumetta::playback {

class VideoSlotRunner {
 public:
  virtual ~VideoSlotRunner() = default;
  virtual base::Error Run(const base::Token& token, FeedConfig initial, base::Chan<FeedConfig> configs) = 0;
};

class AudioSlotRunner {
 public:
  virtual ~AudioSlotRunner() = default;
  virtual base::Error Run(const base::Token& token, FeedConfig initial, base::Chan<FeedConfig> configs) = 0;
};

class SyncSlotRunner {
 public:
  virtual ~SyncSlotRunner() = default;
  virtual base::Error Run(const base::Token& token, SyncPairConfig initial,
                          base::Chan<SyncPairConfig> configs) = 0;
};

}  // namespace lumetta::playback
