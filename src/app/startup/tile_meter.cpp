/*
 * Meters a tile's audio without playing it. newTileMeter builds the stores, a sink chain with a
 * silent end, the worker and the feed channel; runTileMeter then runs that worker, on the calling
 * thread, for the feeds that arrive on the channel.
 */
#include "app/startup/tile_meter.hpp"

#include "playback/slot_loop.hpp"

namespace lumetta::app {

namespace {

// The end of a meter's chain: the levels were taken on the way, nothing is played.
class meteredOnlySink final : public playback::AudioSink {
 public:
  // Succeeds at once and leaves the frame alone; it exists because LevelMeterSink needs a next
  // sink to pass frames to.
  base::Error ConsumeAudio(const base::Token&, const playback::AudioFrame&) override { return {}; }
};

}  // namespace

base::Result<tileMeter> newTileMeter(std::shared_ptr<playback::AudioReaderFactory> factory,
                                     const base::Clock& clock, const playback::RetryPolicy& retry,
                                     playback::retryDecider decide, playback::StatusObserver observer,
                                     playback::waitFunc wait, const playback::AlarmThresholds& thresholds,
                                     playback::AlarmStore::LogFunc log) {
  tileMeter m;
  // The same silenceDb reaches the levels here and the alarms through thresholds, so both judge
  // silence by one figure.
  m.Levels = std::make_shared<playback::LevelStore>(clock, thresholds.silenceDb);
  m.Alarms = std::make_shared<playback::AlarmStore>(clock, std::move(log), thresholds);
  auto sink =
      std::make_shared<playback::LevelMeterSink>(m.Levels, std::make_shared<meteredOnlySink>(), m.Alarms);
  auto worker = playback::NewAudioWorker(std::move(factory), sink, retry, std::move(decide),
                                         std::move(observer), std::move(wait));
  // Nothing needs closing on this way out: the chain has no audio device, and the stores go with
  // m.
  if (!worker) return base::Fail(worker.error());
  m.Worker = *worker;
  m.Feeds = base::Chan<playback::FeedConfig>(kTileMeterQueueSize);
  return m;
}

base::Error runTileMeter(const base::Token& token, const tileMeter& meter) {
  playback::slotLoopSetup<playback::FeedConfig> loopSetup{
      [worker = meter.Worker](const base::Token& t, const playback::FeedConfig& c) {
        return worker->Run(t, c);
      },
      [](const playback::FeedConfig& c) { return c.Validate(); },
      [](const playback::FeedConfig& c) { return c.Active; },
      "validate initial meter config",
  };
  // The loop starts from a default config; the feed to meter comes later through meter.Feeds.
  return playback::runSlotLoop(token, playback::FeedConfig{}, meter.Feeds, loopSetup);
}

}  // namespace lumetta::app
