#pragma once
// The frame loop on the main thread: drain the window's events, take at most one video frame from
// each tile's bridge (never waiting for one tile), decide whether each may be shown, count frames
// and gaps per tile, build the overlay, hold a synchronized frame back until its sound is due
// (picture_hold.hpp), and draw and present when the picture would change (shouldRedraw): not on
// every turn. One flow is the grid of one tile filling the window.
// Everything it drives goes through frameLoopHost, so the loop's decisions can be exercised with a
// fake host; the program's host wraps SDL, the renderer and the overlay.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/core/tile_layout.hpp"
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
// How long a grid's turn waits, after the first tile's frame, for the other tiles' frames of the
// same moment: well under any frame period, so no tile is held back by a frame.
inline constexpr base::Duration kGridGrace = std::chrono::milliseconds(3);

// The geometry of the frame currently staged in the renderer.
struct StagedGeometry {
  uint32_t Width = 1;
  uint32_t Height = 1;
  uint32_t Stride = 16;  // the start-up placeholder: one 16-byte v210 group, never shown
  bool operator==(const StagedGeometry&) const = default;
};

// What one tile shows in a draw.
struct TileDraw {
  std::size_t Tile = 0;    // from 0; tile 0 is the session's video feed
  TileCell Place;          // its cell and picture rectangle in the window
  StagedGeometry Staged;   // the frame staged for it
  bool ShowVideo = false;  // the staged frame is of the feed the plan names now
};

// What the overlay shows of each tile in a turn.
struct TileFigures {
  std::size_t Tile = 0;
  TileCell Place;
  std::optional<base::Duration> SinceShownFrame;  // empty while no frame of its planned feed is shown
  double DisplayedFPS = 0;
  std::uint64_t DroppedTotal = 0;
  playback::PlaybackStatusSnapshot Statuses;  // its worker's
  bool Heard = false;                         // the tile whose sound is heard (one at a time)
};

class frameLoopHost {
 public:
  virtual ~frameLoopHost() = default;
  // Window events.
  virtual bool PollEvent(sdl::Event& event) = 0;
  virtual bool WantCaptureKeyboard() = 0;  // the overlay holds the keyboard
  // A panel lies under the point, so a click there is the panel's. Asked of the click's own point:
  // the overlay's capture flag follows the pointer of the last frame, and a pointer that lands on
  // a panel and clicks at once (a touch, a quick hand) would choose the tile beneath as well.
  virtual bool PanelAt(float x, float y) {
    (void)x, (void)y;
    return false;
  }
  virtual void ProcessEvent(const sdl::Event& event) = 0;  // to the overlay's input layer
  virtual void SetFullscreen(bool fullscreen) = 0;
  // Renderer.
  virtual base::Error RecreateSwapchain() = 0;
  // The swapchain's size in pixels, which the tiles are laid out in.
  virtual PictureSize DrawableSize() = 0;
  // Copies one tile's frame before returning; `picture` is where it will be drawn.
  virtual base::Error StageTile(std::size_t tile, std::span<const uint8_t> payload, uint32_t width,
                                uint32_t height, uint32_t stride, const PixelRect& picture) = 0;
  // Releases what a tile that left the grid had staged.
  virtual void DropTile(std::size_t /*tile*/) {}
  // One draw of the window: every tile listed, then the overlay.
  virtual base::Error DrawTiles(std::span<const TileDraw> tiles) = 0;
  // How long a drawn frame last took to reach the screen after DrawTiles returned (the present
  // runs on a thread of its own); zero when not known.
  virtual base::Duration LastPresentTime() { return base::Duration(0); }
  // One overlay frame at the swapchain's size: begin, "Stats", the feed editor's refresh and
  // "Settings & Info", end. Returns a fingerprint of its draw output: equal values, equal pictures.
  // `session` and `statuses` are the turn's snapshots (statuses empty without FrameLoopConfig::Statuses);
  // `tiles` has one entry per tile playing, in order, tile 1 first.
  virtual uint64_t BuildOverlay(base::Duration sinceLastOverlay, OverlayWindowFlags& flags,
                                const FrameLoopFigures& figures,
                                const std::optional<playback::SessionSnapshot>& session,
                                const playback::PlaybackStatusSnapshot& statuses,
                                std::span<const TileFigures> tiles) = 0;
  // The statistics line, to standard output.
  virtual void WriteStatistics(std::string_view line) = 0;
  virtual void Sleep(base::Duration d) = 0;
};

// One of a grid's further tiles (tile 2 on): its bridge and its worker's statuses.
struct FrameLoopTile {
  std::shared_ptr<playback::VideoBridge> Bridge;
  std::function<playback::PlaybackStatusSnapshot()> Statuses;  // may be empty
};

struct FrameLoopConfig {
  std::shared_ptr<playback::VideoBridge> Bridge;                      // tile 1's: the session's video feed
  std::function<std::optional<playback::SessionSnapshot>()> Session;  // the controller's snapshot
  std::function<playback::PlaybackStatusSnapshot()> Statuses;         // the workers' statuses; may be empty
  base::Token Root;                                                   // the root cancellation token
  bool Fullscreen = false;                                            // --fullscreen
  OverlayWindowFlags Windows;                                         // the panels shown at start
  StagedGeometry Placeholder;                                         // what start-up staged
  const base::Clock* Clock = nullptr;                                 // empty: the system clock
  base::Duration BridgeWait = kBridgeWait;
  // Bridges for the session's further tiles, in order; the session's tile list says how many play.
  std::vector<FrameLoopTile> MoreTiles;
  // The chosen layout (--layout, then the settings panel's), read for every draw; empty, returning
  // nullopt, or too small for the tiles playing (a playlist entry's): the grid follows the count.
  std::function<std::optional<TileGrid>()> FixedGrid;
  base::Duration GridGrace = kGridGrace;
};

// With more than one tile: keys 1-9 and 0 (tile 10), or a click on a cell, choose the tile that is
// heard; Enter, or a double click, shows the chosen tile alone in the window, and Esc or Enter go
// back to the grid. Esc quits from the grid and from one flow's window.
// Runs until the window is closed or the user quits with Esc or q (none returned), or until an
// abnormal end (its error returned): a failed swapchain rebuild other than a minimized window, a
// DrawTiles error other than an out-of-date swapchain, a bridge error other than its deadline.
// A frame that fails to stage is handed its error through its completion and the previously
// staged frame stays on screen.
base::Error runFrameLoop(frameLoopHost& host, const FrameLoopConfig& config);

// Sleeps out the rest of a 1/60 s slot that began at start (used only while minimized).
void paceFrame(frameLoopHost& host, const base::Clock& clock, base::SteadyTime start);

}  // namespace lumetta::app
