/*
 * Wires the playback side together and hands it over as one record. newPlayerPlayback makes the
 * stores, builds the sink chains, wraps the video, audio and sync workers in slots and gives those
 * slots to one session controller. Pictures pass through statistics, alarms and latency into a
 * video bridge; sound passes through statistics, metering, channel choice and latency into the SDL
 * sink. Statuses take a separate way, through observers that store and log them. Once the audio
 * sink exists, a step that fails closes it before its error is returned.
 */
#include "app/startup/player_playback.hpp"

#include <atomic>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "adapter/mxl/audio_factory.hpp"
#include "adapter/mxl/data_reader.hpp"
#include "adapter/mxl/should_retry.hpp"
#include "adapter/mxl/sync_factory.hpp"
#include "adapter/mxl/video_factory.hpp"
#include "base/duration.hpp"
#include "base/log.hpp"
#include "base/pause.hpp"
#include "mxl/time.hpp"
#include "playback/audio_worker.hpp"
#include "playback/feed_slots.hpp"
#include "playback/retry.hpp"
#include "playback/stats_sinks.hpp"
#include "playback/sync_worker.hpp"
#include "playback/video_worker.hpp"

namespace lumetta::app {

// A record whose sink was never made closes without an error.
base::Error playerPlayback::Close() {
  return Audio ? Audio->Close() : base::Error{};
}

// RetryWait and Alarms are left as they are: newPlayerPlayback then waits with base::Pause, and
// the alarms use the thresholds' own defaults.
playerPlaybackParts defaultPlayerPlaybackParts() {
  playerPlaybackParts p;
  p.VideoFactory = std::make_shared<adapter::mxl::VideoFactory>();
  p.AudioFactory = std::make_shared<adapter::mxl::AudioFactory>();
  p.SyncFactory = std::make_shared<adapter::mxl::SyncFactory>();
  p.DataFactory = std::make_shared<adapter::mxl::DataFactory>();
  p.AudioBackend = std::make_shared<output::systemAudioBackend>();
  p.Clock = &base::SystemClock();
  p.FlowPresence = mxlFlowPresence();
  return p;
}

std::string statusLogLine(const playback::Status& s) {
  // Tested before Err, so a status that carries both errors is logged with the output's error and
  // its retry delay, and Err does not appear in the line.
  if (s.AudioOutputErr) {
    return fmt::format("{}: audio output failed: {}; retrying in {}", playback::ToString(s.Unit),
                       s.AudioOutputErr.Text(), base::FormatDuration(s.AudioOutputRetryIn));
  }
  if (s.Err) {
    return fmt::format("{}: state={} attempt={} failed={}: {}", playback::ToString(s.Unit),
                       playback::ToString(s.State), s.Attempt, s.FailedAttempts, s.Err.Text());
  }
  return fmt::format("{}: state={} attempt={} failed={}", playback::ToString(s.Unit),
                     playback::ToString(s.State), s.Attempt, s.FailedAttempts);
}

playback::StatusObserver newStatusObserver(std::shared_ptr<playback::StatusStore> store,
                                           std::function<void(const std::string&)> log) {
  // Either part may be empty: the tile meters pass no store and are only logged, and without a log
  // function the line goes to the standard logger. The closure keeps its share of the store, so
  // the store lives as long as the observer does.
  return [store = std::move(store), log = std::move(log)](const playback::Status& status) {
    if (store) store->Observe(status);
    const std::string line = statusLogLine(status);
    if (log) {
      log(line);
    } else {
      base::LogLine(line);
    }
  };
}

bool sameDomainSync(const playback::FeedConfig& video, const playback::FeedConfig& audio) {
  return video.Domain == audio.Domain;
}

base::Result<playerPlayback> newPlayerPlayback(std::uint32_t deviceID, const playback::RetryPolicy& retry) {
  return newPlayerPlayback(deviceID, retry, defaultPlayerPlaybackParts());
}

base::Result<playerPlayback> newPlayerPlayback(std::uint32_t deviceID, const playback::RetryPolicy& retry,
                                               playerPlaybackParts parts) {
  playerPlayback p;
  // A rendezvous: every hand-off meets the frame loop, so no frame ever waits behind another.
  p.Video = playback::NewVideoBridge();
  p.Status = playback::NewStatusStore();
  p.MediaStats = playback::NewMediaStatsStore(parts.Clock ? *parts.Clock : base::SystemClock());
  // No SDL stream is opened here; the first batch opens one.
  output::audioQueuePolicy queue;
  // How the figures work together: from 30 ms, five gaps of 10 ms each reach the 80 ms ceiling,
  // and ten minutes without a gap lead back at 5 ms a minute. Sound is dropped beyond 90 ms at the
  // lowest target and beyond 140 ms at the highest, both under the 200 ms at which the worker
  // waits.
  queue.maxQueued = kAudioQueueLimit;
  queue.steering.target = kAudioQueueTarget;
  queue.steering.maxTarget = kAudioQueueMaxTarget;
  queue.steering.raiseStep = kAudioQueueRaise;
  queue.steering.relaxPerMinute = kAudioQueueRelaxPerMinute;
  queue.steering.farOff = kAudioQueueFarOff;
  // The output's latency, kept apart for the latency sink: it reads it after every batch on the
  // worker's thread, where copying the whole media statistics for one figure would cost a lock and
  // the labels' and feeds' strings each time. The synchronized worker reads when the batch will be
  // heard, on the same thread, right after handing it over.
  const base::Clock& clock = parts.Clock ? *parts.Clock : base::SystemClock();
  // On the heap and shared, because the sink's callback and the closures that read these values
  // are still called after this function has returned.
  auto outputQueued = std::make_shared<std::atomic<base::Duration::rep>>(0);
  auto heardAt = std::make_shared<std::atomic<base::SteadyTime::rep>>(0);
  auto recordOutput = [stats = p.MediaStats, outputQueued, heardAt,
                       clk = &clock](const output::audioOutputFigures& f) {
    const base::Duration latency = output::outputLatency(f);
    outputQueued->store(latency.count(), std::memory_order_relaxed);
    // Now plus the latency is when the batch just handed over will be heard: at 10.000 s with 45
    // ms of latency, the ticks of 10.045 s are stored. Relaxed order is enough because the reader
    // is on the thread that wrote the value.
    heardAt->store((clk->Monotonic() + latency).time_since_epoch().count(), std::memory_order_relaxed);
    stats->ObserveAudioOutput(playback::AudioOutputStats{true, f.queued, f.driftPpm, f.dropped, f.padded,
                                                         f.target, f.deviceBuffer, f.underruns});
  };
  // From here on an early return has to close the sink, which is what the fail helper below is
  // for.
  p.Audio = std::make_shared<output::SDLAudioSink>(deviceID, parts.AudioBackend, queue, kAudioQueuePoll,
                                                   base::Pause, recordOutput);
  const playback::StatusObserver observer = newStatusObserver(p.Status);
  const playback::retryDecider decide = adapter::mxl::ShouldRetry;
  const playback::waitFunc wait = parts.RetryWait ? parts.RetryWait : playback::waitFunc(base::Pause);
  // Each worker its own wake, so a writer started again ends that worker's back-off alone.
  auto waking = [&](playback::StatusObserver next) {
    // Without a presence check the observer and the wait come back as they were given, so the
    // callers below need no case of their own.
    if (!parts.FlowPresence) return flowReturnWake{std::move(next), wait};
    return newFlowReturnWake(parts.FlowPresence, wait, std::move(next));
  };

  // The alarms judge what the workers read, on their threads.
  p.Alarms = std::make_shared<playback::AlarmStore>(
      parts.Clock ? *parts.Clock : base::SystemClock(), [](const std::string& line) { base::LogLine(line); },
      parts.Alarms);
  // Latency is measured once the frame loop or the output has taken what the worker handed over.
  p.Latency =
      std::make_shared<playback::LatencyStore>([] { return static_cast<std::int64_t>(mxl::mxlGetTime()); });
  // The chains are built from their far end, since each sink is given the next one when it is
  // made. Read them upwards to follow a frame.
  auto timedVideo = std::make_shared<playback::VideoLatencySink>(p.Latency, p.Video);
  auto timedAudio = std::make_shared<playback::AudioLatencySink>(p.Latency, p.Audio, [outputQueued] {
    return base::Duration(outputQueued->load(std::memory_order_relaxed));
  });
  auto judgedVideo = std::make_shared<playback::VideoAlarmSink>(p.Alarms, timedVideo);
  auto videoChain = std::make_shared<playback::VideoStatsSink>(p.MediaStats, judgedVideo);
  p.Channels = std::make_shared<playback::ChannelSelection>();
  auto deviceChannels = std::make_shared<playback::ChannelSelectSink>(
      p.Channels, timedAudio, [](const std::string& line) { base::LogLine(line); });
  // Every channel is metered before the choice narrows them down to what the device plays.
  p.Levels = std::make_shared<playback::LevelStore>(parts.Clock ? *parts.Clock : base::SystemClock(),
                                                    parts.Alarms.silenceDb);
  // The meter gets the same alarm store as the picture chain, so silence and picture alarms of the
  // session end up in one place.
  auto metered = std::make_shared<playback::LevelMeterSink>(p.Levels, deviceChannels, p.Alarms);
  auto audioChain = std::make_shared<playback::AudioStatsSink>(p.MediaStats, metered);
  // The synchronized worker has a statistics sink of its own, but it writes to the same store and
  // goes on to the same judgedVideo. Alarms, latency and the bridge are therefore shared with the
  // plain video worker.
  auto syncVideoChain = std::make_shared<playback::VideoStatsSink>(p.MediaStats, judgedVideo);

  // The result of Close is not looked at, so it cannot take the place of the error that stopped
  // the assembly.
  auto fail = [&](base::Error err) -> base::Result<playerPlayback> {
    p.Audio->Close();
    return base::Fail(std::move(err));
  };

  const flowReturnWake videoRetry = waking(observer);
  auto videoWorker = playback::NewVideoWorker(parts.VideoFactory, videoChain, retry, decide,
                                              videoRetry.observer, videoRetry.wait);
  if (!videoWorker) return fail(videoWorker.error());
  auto videoSlot = playback::NewVideoSlot(*videoWorker);
  if (!videoSlot) return fail(videoSlot.error());

  const flowReturnWake audioRetry = waking(observer);
  auto audioWorker = playback::NewAudioWorker(parts.AudioFactory, audioChain, retry, decide,
                                              audioRetry.observer, audioRetry.wait);
  if (!audioWorker) return fail(audioWorker.error());
  auto audioSlot = playback::NewAudioSlot(*audioWorker);
  if (!audioSlot) return fail(audioSlot.error());

  // Tells the synchronized worker when the last batch will be heard, as recordOutput left it.
  auto soundDue = [heardAt]() -> std::optional<base::SteadyTime> {
    const base::SteadyTime::rep at = heardAt->load(std::memory_order_relaxed);
    if (at == 0) return std::nullopt;  // nothing played yet
    return base::SteadyTime(base::SteadyTime::duration(at));
  };
  const flowReturnWake syncRetry = waking(observer);
  auto syncWorker = playback::NewSyncWorker(parts.SyncFactory, syncVideoChain, audioChain, retry, decide,
                                            syncRetry.observer, syncRetry.wait, parts.Clock, soundDue);
  if (!syncWorker) return fail(syncWorker.error());
  auto syncSlot = playback::NewSyncSlot(*syncWorker);
  if (!syncSlot) return fail(syncSlot.error());

  // The further tiles: the same chain as the video feed's, each with stores of its own, and log
  // lines that say which tile they are about.
  std::vector<std::shared_ptr<playback::VideoSlotRunner>> tileSlots;
  // Starts at 1 because tile 1 is the session's own video feed. The first pass makes "tile 2" and
  // stores it as p.Tiles[0], so tile n is found at index n - 2.
  for (std::size_t i = 1; i < playback::kMaxVideoTiles; ++i) {
    const std::string name = fmt::format("tile {}", i + 1);
    // The name is copied into the closure, since the stores and observers keep using it after this
    // pass of the loop.
    auto logAs = [name](const std::string& line) { base::LogLine(name + " " + line); };
    tileFeed t;
    t.Video = playback::NewVideoBridge();
    t.Status = playback::NewStatusStore();
    t.MediaStats = playback::NewMediaStatsStore(clock);
    t.Alarms = std::make_shared<playback::AlarmStore>(clock, logAs, parts.Alarms);
    t.Latency =
        std::make_shared<playback::LatencyStore>([] { return static_cast<std::int64_t>(mxl::mxlGetTime()); });
    auto chain = std::make_shared<playback::VideoStatsSink>(
        t.MediaStats, std::make_shared<playback::VideoAlarmSink>(
                          t.Alarms, std::make_shared<playback::VideoLatencySink>(t.Latency, t.Video)));
    const flowReturnWake tileRetry = waking(newStatusObserver(t.Status, logAs));
    auto worker = playback::NewVideoWorker(parts.VideoFactory, chain, retry, decide, tileRetry.observer,
                                           tileRetry.wait);
    if (!worker) return fail(worker.error());
    auto slot = playback::NewVideoSlot(*worker);
    if (!slot) return fail(slot.error());
    // Filled in the same pass as p.Tiles, so equal indexes mean the same tile in both; a tile
    // skipped in one of them would shift the other.
    tileSlots.push_back(*slot);
    t.Data = std::make_shared<playback::DataStore>(clock, logAs);
    t.DataFeeds = base::Chan<playback::FeedConfig>(kDataFeedQueueSize);
    // Without a factory the store and the channel still exist but DataWorker stays empty, so it
    // has to be tested before it is run.
    if (parts.DataFactory) {
      // Captures the store's pointer and not t, because t is moved into p.Tiles at the end of the
      // pass.
      const flowReturnWake dataRetry = waking([store = t.Data, logAs](const playback::Status& s) {
        store->ObserveStatus(s);
        logAs(statusLogLine(s));
      });
      auto dataWorker = playback::NewDataWorker(parts.DataFactory, t.Data, retry, decide, dataRetry.observer,
                                                dataRetry.wait);
      if (!dataWorker) return fail(dataWorker.error());
      t.DataWorker = *dataWorker;
    }
    p.Tiles.push_back(std::move(t));
  }

  if (parts.AudioFactory) {
    // From 0, unlike the loop above, since tile 1 is metered too: p.Meters[k] belongs to tile k +
    // 1, while p.Tiles[k] belongs to tile k + 2.
    for (std::size_t i = 0; i < playback::kMaxVideoTiles; ++i) {
      const std::string name = fmt::format("tile {} meter", i + 1);
      auto logAs = [name](const std::string& line) { base::LogLine(name + " " + line); };
      const flowReturnWake meterRetry = waking(newStatusObserver(nullptr, logAs));
      // Alarm lines carry the plain tile name and status lines the meter's: for i = 0, "tile 1"
      // and "tile 1 meter".
      auto alarmAs = [tile = fmt::format("tile {}", i + 1)](const std::string& line) {
        base::LogLine(tile + " " + line);
      };
      auto meter = newTileMeter(parts.AudioFactory, clock, retry, decide, meterRetry.observer,
                                meterRetry.wait, parts.Alarms, alarmAs);
      if (!meter) return fail(meter.error());
      p.Meters.push_back(std::move(*meter));
    }
  }

  // The data feed's statuses go to its own store (they belong to no session generation) and the log.
  p.Data = std::make_shared<playback::DataStore>(clock, [](const std::string& line) { base::LogLine(line); });
  p.DataFeeds = base::Chan<playback::FeedConfig>(kDataFeedQueueSize);
  if (parts.DataFactory) {
    // newStatusObserver does not fit here, as it writes to a StatusStore and this feed's statuses
    // go to a DataStore.
    const flowReturnWake dataRetry = waking([store = p.Data](const playback::Status& s) {
      store->ObserveStatus(s);
      base::LogLine(statusLogLine(s));
    });
    auto dataWorker =
        playback::NewDataWorker(parts.DataFactory, p.Data, retry, decide, dataRetry.observer, dataRetry.wait);
    if (!dataWorker) return fail(dataWorker.error());
    p.DataWorker = *dataWorker;
  }

  // Made last because it takes all the slots. sameDomainSync is the rule it is given for telling
  // whether a video and an audio feed can share the synchronized slot.
  auto controller =
      playback::NewSessionController(*videoSlot, *audioSlot, *syncSlot, sameDomainSync, std::move(tileSlots));
  if (!controller) return fail(controller.error());
  p.Controller = *controller;
  p.Commands = base::Chan<playback::SessionCommand>(kSessionCommandQueueSize);
  // The closures made above hold shared pointers, copies and the clock's address, never p itself,
  // so handing p out by value leaves them valid.
  return p;
}

}  // namespace lumetta::app
