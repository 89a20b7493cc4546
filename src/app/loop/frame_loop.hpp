#pragma once
// The frame loop on the main thread: drain the window's events, take at most one video frame from
// the bridge, decide whether it may be shown, count frames and gaps, build the overlay, hold a
// synchronized frame back until its sound is due (picture_hold.hpp), and draw and present when the
// picture would change (shouldRedraw): not on every turn.
// Everything it drives goes through frameLoopHost, so the loop's decisions can be exercised with a
// fake host; the program's host wraps SDL, the renderer and the overlay.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "app/overlay/panels.hpp"
#include "app/overlay/stats_window.hpp"
#include "base/clock.hpp"
#include "base/duration.hpp"
#include "base/error.hpp"
#include "base/token.hpp"
#include "playback/session_snapshot.hpp"
#include "playback/status_store.hpp"
#include "playback/video_bridge.hpp"
#include "sdl/sdl.hpp"

namespace lumetta::app {

inline constexpr base::Duration kBridgeWait = std::chrono::milliseconds(8);

// The geometry of the frame currently staged in the renderer.
struct StagedGeometry {
  uint32_t Width = 1;
  uint32_t Height = 1;
  uint32_t Stride = 16;  // the start-up placeholder: one 16-byte v210 group, never shown
  bool operator==(const StagedGeometry&) const = default;
};

class frameLoopHost {
 public:
  virtual ~frameLoopHost() = default;
  // Window events.
  virtual bool PollEvent(sdl::Event& event) = 0;
  virtual bool WantCaptureKeyboard() = 0;                  // the overlay holds the keyboard
  virtual void ProcessEvent(const sdl::Event& event) = 0;  // to the overlay's input layer
  virtual void SetFullscreen(bool fullscreen) = 0;
  // Renderer.
  virtual base::Error RecreateSwapchain() = 0;
  virtual base::Error StageFrame(std::span<const uint8_t> payload, uint32_t width, uint32_t height,
                                 uint32_t stride) = 0;
  virtual base::Error DrawFrame(uint32_t width, uint32_t height, uint32_t stride, bool drawVideo) = 0;
  // How long a drawn frame last took to reach the screen after DrawFrame returned (the present
  // runs on a thread of its own); zero when not known.
  virtual base::Duration LastPresentTime() { return base::Duration(0); }
  // One overlay frame at the swapchain's size: begin, "Stats", the feed editor's refresh and
  // "Settings & Info", end. Returns a fingerprint of its draw output: equal values, equal pictures.
  // `session` and `statuses` are the turn's snapshots (statuses empty without FrameLoopConfig::Statuses).
  virtual uint64_t BuildOverlay(base::Duration sinceLastOverlay, OverlayWindowFlags& flags,
                                const FrameLoopFigures& figures,
                                const std::optional<playback::SessionSnapshot>& session,
                                const playback::PlaybackStatusSnapshot& statuses) = 0;
  // The statistics line, to standard output.
  virtual void WriteStatistics(std::string_view line) = 0;
  virtual void Sleep(base::Duration d) = 0;
};

struct FrameLoopConfig {
  std::shared_ptr<playback::VideoBridge> Bridge;
  std::function<std::optional<playback::SessionSnapshot>()> Session;  // the controller's snapshot
  std::function<playback::PlaybackStatusSnapshot()> Statuses;         // the workers' statuses; may be empty
  base::Token Root;                                                   // the root cancellation token
  bool Fullscreen = false;                                            // --fullscreen
  OverlayWindowFlags Windows;                                         // the panels shown at start
  StagedGeometry Placeholder;                                         // what start-up staged
  const base::Clock* Clock = nullptr;                                 // empty: the system clock
  base::Duration BridgeWait = kBridgeWait;
};

// Runs until the window is closed or the user quits with Esc or q (none returned), or until an
// abnormal end (its error returned): a failed swapchain rebuild other than a minimized window, a
// DrawFrame error other than an out-of-date swapchain, a bridge error other than its deadline.
// A frame that fails to stage is handed its error through its completion and the previously
// staged frame stays on screen.
base::Error runFrameLoop(frameLoopHost& host, const FrameLoopConfig& config);

// Sleeps out the rest of a 1/60 s slot that began at start (used only while minimized).
void paceFrame(frameLoopHost& host, const base::Clock& clock, base::SteadyTime start);

}  // namespace lumetta::app
