#pragma once
// A grid tile's audio meter: its own audio worker (retry and back-off as every feed has) reading
// the tile's group audio into a level store and nowhere else, so its bars (and its silence alarm)
// show beside whatever is heard, and a meter feed that fails touches neither the picture nor the
// sound.
#include <memory>
#include <string>

#include "base/chan.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/token.hpp"
#include "playback/audio_worker.hpp"
#include "playback/config.hpp"
#include "playback/contracts.hpp"
#include "playback/level_meter.hpp"
#include "playback/retry.hpp"
#include "playback/signal_alarms.hpp"
#include "playback/status.hpp"

namespace lumetta::app {

inline constexpr std::size_t kTileMeterQueueSize = 4;

// Fixed once made; the objects guard themselves.
struct tileMeter {
  std::shared_ptr<playback::AudioWorker> Worker;
  std::shared_ptr<playback::LevelStore> Levels;  // every channel, measured under the mapped-read guard
  std::shared_ptr<playback::AlarmStore> Alarms;  // silence of the tile's own audio
  base::Chan<playback::FeedConfig> Feeds;        // the window host offers without waiting
};

// The clock must outlive the meter. thresholds judge silence as the heard sound's are; log gets the
// alarm's start and end lines (may be empty).
base::Result<tileMeter> newTileMeter(std::shared_ptr<playback::AudioReaderFactory> factory,
                                     const base::Clock& clock, const playback::RetryPolicy& retry,
                                     playback::retryDecider decide, playback::StatusObserver observer,
                                     playback::waitFunc wait,
                                     const playback::AlarmThresholds& thresholds = {},
                                     playback::AlarmStore::LogFunc log = {});

// The meter's slot: runs its worker for each feed offered, one at a time; an inactive feed stops it.
// Ends with the token.
base::Error runTileMeter(const base::Token& token, const tileMeter& meter);

}  // namespace lumetta::app
