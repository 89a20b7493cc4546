#pragma once
// The playback side wired together once at start-up: the stores the overlay reads, the video
// bridge the frame loop drains, the audio sink, one worker and slot per topology, and the session
// controller that owns them. Nothing runs until the frame loop's start-up starts the controller.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/core/flow_return.hpp"
#include "app/startup/tile_meter.hpp"
#include "base/chan.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "output/audio_backend.hpp"
#include "output/sdl_audio_sink.hpp"
#include "playback/channel_select_sink.hpp"
#include "playback/config.hpp"
#include "playback/contracts.hpp"
#include "playback/data_store.hpp"
#include "playback/data_worker.hpp"
#include "playback/latency.hpp"
#include "playback/level_meter.hpp"
#include "playback/media_stats.hpp"
#include "playback/session_command.hpp"
#include "playback/session_controller.hpp"
#include "playback/status.hpp"
#include "playback/status_store.hpp"
#include "playback/video_bridge.hpp"

namespace lumetta::app {

inline constexpr std::size_t kSessionCommandQueueSize = 32;
inline constexpr std::size_t kDataFeedQueueSize = 4;
// Sound queued in SDL: held at 30 ms by following the device's clock, raised 10 ms by each gap up to
// 80 ms and let down again 5 ms a minute while none happens; more than 60 ms beyond the target is
// dropped, and above 200 ms the worker waits.
inline constexpr base::Duration kAudioQueueLimit = std::chrono::milliseconds(200);
inline constexpr base::Duration kAudioQueueTarget = std::chrono::milliseconds(30);
inline constexpr base::Duration kAudioQueueMaxTarget = std::chrono::milliseconds(80);
inline constexpr base::Duration kAudioQueueRaise = std::chrono::milliseconds(10);
inline constexpr base::Duration kAudioQueueRelaxPerMinute = std::chrono::milliseconds(5);
inline constexpr base::Duration kAudioQueueFarOff = std::chrono::milliseconds(60);
inline constexpr base::Duration kAudioQueuePoll = std::chrono::milliseconds(10);

// One of a grid's further tiles: everything its own video worker feeds, so that what goes wrong
// with its flow stays within it. Fixed once made; the objects guard themselves.
struct tileFeed {
  std::shared_ptr<playback::VideoBridge> Video;
  std::shared_ptr<playback::StatusStore> Status;
  std::shared_ptr<playback::MediaStatsStore> MediaStats;
  std::shared_ptr<playback::AlarmStore> Alarms;     // frozen and black picture
  std::shared_ptr<playback::LatencyStore> Latency;  // grain age at hand-off
  // The data flow of the tile's group, for the time code in its name strip (its own worker).
  std::shared_ptr<playback::DataWorker> DataWorker;
  std::shared_ptr<playback::DataStore> Data;
  base::Chan<playback::FeedConfig> DataFeeds;
};

// Created on the main thread and never changed afterwards; the objects it points to are shared
// with the playback threads and guard themselves.
struct playerPlayback {
  std::shared_ptr<playback::SessionController> Controller;
  base::Chan<playback::SessionCommand> Commands;  // capacity 32; the controller is the one reader
  std::shared_ptr<playback::VideoBridge> Video;
  std::shared_ptr<playback::StatusStore> Status;
  std::shared_ptr<playback::MediaStatsStore> MediaStats;
  std::shared_ptr<output::SDLAudioSink> Audio;           // seen by the shell as ConsumeAudio and Close
  std::shared_ptr<playback::ChannelSelection> Channels;  // the channels that reach the device
  std::shared_ptr<playback::LevelStore> Levels;          // every channel's meters, from the worker
  std::shared_ptr<playback::AlarmStore> Alarms;          // silence, frozen and black picture
  std::shared_ptr<playback::LatencyStore> Latency;       // grain age and audio latency at hand-off
  // The further tiles' feeds, tile 2 on: one per tile slot of the controller, so a grid can grow
  // to its full size at run time.
  std::vector<tileFeed> Tiles;
  // Each tile's audio bars, tile 1 on: a metering-only feed of its group's audio; empty without an
  // audio reader factory.
  std::vector<tileMeter> Meters;
  // The ancillary data feed, beside the session: its worker, the store of what it decoded, and the
  // feeds it is told to follow (the overlay offers without waiting; capacity 4).
  std::shared_ptr<playback::DataWorker> DataWorker;
  std::shared_ptr<playback::DataStore> Data;
  base::Chan<playback::FeedConfig> DataFeeds;

  // Closes the audio sink; once at shutdown, after the playback threads have ended.
  base::Error Close();
};

// What the assembly plugs in. The program uses the MXL factories (all settings zero, so their own
// defaults apply), SDL's audio entries and the wall clock; tests substitute any of them.
struct playerPlaybackParts {
  std::shared_ptr<playback::VideoReaderFactory> VideoFactory;
  std::shared_ptr<playback::AudioReaderFactory> AudioFactory;
  std::shared_ptr<playback::SyncReaderFactory> SyncFactory;
  std::shared_ptr<playback::DataReaderFactory> DataFactory;  // empty: no data feed can be followed
  std::shared_ptr<output::audioBackend> AudioBackend;
  const base::Clock* Clock = nullptr;  // the media statistics' time source; must outlive the record
  playback::waitFunc RetryWait;        // empty: the workers' real back-off wait
  // What a waiting worker looks at to end its back-off when its flow is back; empty: every
  // back-off runs in full.
  flowPresenceFunc FlowPresence;
  playback::AlarmThresholds Alarms;  // what raises the silence, frozen and black alarms
};

playerPlaybackParts defaultPlayerPlaybackParts();

// deviceID: the SDL playback device (0xffffffff for SDL's default); retry: the start-up retry
// policy the workers are built with. A worker constructor's error is returned unchanged, after the
// audio sink has been closed.
base::Result<playerPlayback> newPlayerPlayback(std::uint32_t deviceID, const playback::RetryPolicy& retry);
base::Result<playerPlayback> newPlayerPlayback(std::uint32_t deviceID, const playback::RetryPolicy& retry,
                                               playerPlaybackParts parts);

// "%s: state=%v attempt=%d failed=%d: %v", or without the last ": %v" when the status has no error.
std::string statusLogLine(const playback::Status& status);

// Records each status in the store, then writes its log line (through the standard logger when
// `log` is empty). Shared by the three workers, so it may run on two threads at once.
playback::StatusObserver newStatusObserver(std::shared_ptr<playback::StatusStore> store,
                                           std::function<void(const std::string&)> log = {});

// Two feeds can play as one synchronized group exactly when their domain texts are equal byte for
// byte; UUIDs and active flags are not looked at.
bool sameDomainSync(const playback::FeedConfig& video, const playback::FeedConfig& audio);

}  // namespace lumetta::app
