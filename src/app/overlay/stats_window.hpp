#pragma once
// The "Stats" window: a read-only panel in the top-right corner with the media figures, the frame
// loop's figures and the worker states.
#include <cstdint>
#include <optional>

#include "app/core/flow_list_refresher.hpp"
#include "app/overlay/signal_state.hpp"
#include "base/duration.hpp"
#include "playback/data_store.hpp"
#include "playback/latency.hpp"
#include "playback/level_meter.hpp"
#include "playback/media_stats.hpp"
#include "playback/session_snapshot.hpp"
#include "playback/signal_alarms.hpp"
#include "playback/status_store.hpp"

namespace lumetta::app {

// What the frame loop measures itself.
struct FrameLoopFigures {
  double displayedFPS = 0;           // frames per second of the last completed window
  base::Duration renderLoopTime{0};  // length of the last completed iteration
  uint64_t droppedTotal = 0;         // frames missed within uninterrupted runs, since start
  uint64_t outages = 0;              // runs that ended because the feed's worker had to reconnect
  base::Duration outageTime{0};      // the time those outages lasted, from last to first frame
  uint64_t skippedTotal = 0;         // frames taken while the window was minimized, never shown
  // Since the frame on screen was taken; empty while no frame of the planned feed is shown.
  std::optional<base::Duration> sinceShownFrame;
};

// The snapshots one overlay frame reads; each is one consistent copy taken under its store's lock.
struct OverlaySnapshots {
  std::optional<playback::SessionSnapshot> session;  // empty while the controller is starting
  playback::PlaybackStatusSnapshot status;
  playback::MediaStatsSnapshot media;
  FlowListSnapshot flows;             // the settings panel's "Flows" list
  playback::LevelsSnapshot levels;    // the audio meters
  playback::AlarmsSnapshot alarms;    // the tags over the picture
  playback::LatencySnapshot latency;  // the Stats window's latency line
  playback::DataSnapshot data;        // the ancillary data feed: time code strip, tags, Data section
};

inline constexpr float kStatsWindowWidth = 460;
inline constexpr float kStatsWindowHeight = 550;

// Whether figures measured on `source` belong to the feed the user asked for (the desired video or
// audio feed); figures of a previous feed are never shown under a new one.
bool measuredOnDesiredFeed(const playback::FeedConfig& source,
                           const std::optional<playback::SessionSnapshot>& session, bool video);

// Draws the window when `open` is set; its close button clears `open`. `signal`: the picture's
// no-signal state as the overlay frame decided it (empty while live).
void DrawStatsWindow(bool& open, uint32_t swapchainWidth, const OverlaySnapshots& snapshots,
                     const FrameLoopFigures& figures, const std::optional<NoSignal>& signal);

}  // namespace lumetta::app
