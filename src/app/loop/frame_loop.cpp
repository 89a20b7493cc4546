#include "app/loop/frame_loop.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "app/loop/frame_stats.hpp"
#include "app/loop/picture_hold.hpp"
#include "app/loop/redraw_decision.hpp"
#include "app/loop/run_tracker.hpp"
#include "app/loop/show_video.hpp"
#include "app/overlay/signal_state.hpp"
#include "app/overlay/status.hpp"
#include "renderer/renderer.hpp"

namespace lumetta::app {

void paceFrame(frameLoopHost& host, const base::Clock& clock, base::SteadyTime start) {
  const base::Duration d = paceDelay(clock.Monotonic() - start);
  if (d > base::Duration::zero()) host.Sleep(d);
}

namespace {

// A frame staged in this iteration, as the statistics and the show-video rule need it.
struct arrivedFrame {
  std::uint64_t Index = 0;
  std::uint64_t Generation = 0;
  playback::FeedConfig Source;
  std::optional<base::SteadyTime> SoundDue;
  base::Duration Period{0};
};

// The attempt the picture's worker reports now; 0 while it has not reported.
std::int64_t pictureAttempt(const playback::PlaybackStatusSnapshot& statuses, playback::Unit unit) {
  const std::optional<playback::Status> st = unitStatus(statuses, unit);
  return st ? st->Attempt : 0;
}

bool endsWait(const base::Error& err) {
  return base::IsCancellation(err) || base::Is(err, base::ErrDeadlineExceeded);
}

// One tile's part of the loop: what it staged, whether that may be shown, its runs and statistics.
struct tileState {
  explicit tileState(base::SteadyTime start, StagedGeometry placeholder)
      : staged(placeholder), stats(start), lastFrameAt(start) {}

  StagedGeometry staged;
  bool hasPicture = false;  // staged holds a frame of a flow, not the placeholder
  ShowVideoState show;
  FrameRunTracker runs;  // drops within a run, outages between runs
  FrameStatsWindow stats;
  base::SteadyTime lastFrameAt;  // when the last frame was taken
  std::uint64_t lastIndex = 0;
  std::uint64_t skipped = 0;  // frames taken while the window could not show them
  bool drawnShowVideo = false;
};

// One turn's findings, handed from step to step; the vectors line up with the tiles playing.
struct turn {
  base::SteadyTime Start{};
  bool EventArrived = false;
  std::vector<std::optional<arrivedFrame>> Arrived;
  base::SteadyTime TakenAt{};
  std::optional<playback::SessionSnapshot> Session;
  std::vector<playback::PlaybackStatusSnapshot> Statuses;
  uint64_t Overlay = 0;  // the overlay's fingerprint

  bool AnyArrived() const {
    return std::any_of(Arrived.begin(), Arrived.end(), [](const auto& a) { return a.has_value(); });
  }
};

// The frame loop's state and its steps, in the order a turn runs them; main thread only.
class frameLoop {
 public:
  frameLoop(frameLoopHost& host, const FrameLoopConfig& config)
      : host_(host),
        config_(config),
        clock_(config.Clock ? *config.Clock : base::SystemClock()),
        fullscreen_(config.Fullscreen),
        flags_(config.Windows),
        loopStart_(clock_.Monotonic()),
        lastOverlayEnd_(loopStart_),
        lastDraw_(loopStart_) {
    bridges_.push_back(config.Bridge);
    for (const FrameLoopTile& t : config.MoreTiles) bridges_.push_back(t.Bridge);
    tiles_.emplace_back(loopStart_, config.Placeholder);
    // So that the first turn already knows how many tiles play.
    if (config.Session) session_ = config.Session();
  }

  base::Error Run() {
    for (;;) {
      turn t;
      t.Start = clock_.Monotonic();
      if (!drainEvents(t)) return {};
      bool drawable = false;
      if (base::Error err = readySwapchain(t, drawable)) return err;
      if (!drawable) {
        if (base::Error err = skipFrames(t)) return err;
        continue;
      }
      if (base::Error err = takeFrames(t)) return err;
      readPlayback(t);
      countFrames(t);
      buildOverlay(t);
      if (!redrawDue(t)) continue;
      if (base::Error err = draw(t)) return err;
    }
  }

 private:
  // Drained to the end even after a quit, so the overlay sees every event. False: quit.
  bool drainEvents(turn& t) {
    bool running = true;
    // The overlay learns of a click on a panel (a text field it focuses) only at its next frame: the
    // keys that follow it in the same drain are typed into that panel, not hot keys.
    bool panelClicked = false;
    sdl::Event event;
    while (host_.PollEvent(event)) {
      t.EventArrived = true;
      switch (sdl::EventType(event)) {
        case sdl::kEventQuit:
          running = false;
          break;
        case sdl::kEventWindowResized:
        case sdl::kEventWindowPixelSizeChanged:
          swapchainStale_ = true;
          break;
        case sdl::kEventKeyDown:
          // Keys typed into an overlay text field belong to the field.
          if (!host_.WantCaptureKeyboard() && !panelClicked && !onKey(sdl::EventKey(event))) running = false;
          break;
        case sdl::kEventMouseButtonDown:
          // A click on a panel belongs to the panel.
          if (const sdl::MouseButton m = sdl::EventMouseButton(event); host_.PanelAt(m.X, m.Y)) {
            panelClicked = true;
          } else {
            onClick(m);
          }
          break;
        default:
          break;
      }
      host_.ProcessEvent(event);
    }
    return running;
  }

  // The tile a key picks: 1-9, then 0 for the tenth.
  static std::optional<std::size_t> tileKey(uint32_t key) {
    if (key == sdl::kKey0) return 9;
    if (key > sdl::kKey0 && key <= sdl::kKey0 + 9) return key - sdl::kKey0 - 1;
    return std::nullopt;
  }

  void toggleFullView(std::size_t tile) {
    fullView_ = fullView_ ? std::nullopt : std::optional<std::size_t>(tile);
    drawOwed_ = true;
  }

  void onClick(const sdl::MouseButton& m) {
    if (m.Button != 1 || tiles_.size() < 2) return;
    const std::vector<TileCell> cells = layout();
    const std::optional<std::size_t> tile =
        tileAt(cells, static_cast<std::int32_t>(m.X), static_cast<std::int32_t>(m.Y));
    if (!tile) return;
    heard_ = *tile;
    if (m.Clicks == 2) toggleFullView(*tile);
  }

  // False: the key quits.
  bool onKey(uint32_t key) {
    if (const auto tile = tileKey(key); tile && *tile < tiles_.size() && tiles_.size() > 1) {
      heard_ = *tile;
      if (fullView_) fullView_ = *tile;  // the full view follows the choice
      return true;
    }
    switch (key) {
      case sdl::kKeyEscape:
        if (fullView_) {  // back to the grid first
          toggleFullView(0);
          return true;
        }
        return false;
      case sdl::kKeyQ:
        return false;
      case sdl::kKeyReturn:
      case sdl::kKeyKeypadEnter:
        if (tiles_.size() > 1) toggleFullView(heard_);
        break;
      case sdl::kKeyF:
        fullscreen_ = !fullscreen_;
        host_.SetFullscreen(fullscreen_);
        swapchainStale_ = true;
        break;
      case sdl::kKeyF1:
        flags_.settingsWindowOpen = !flags_.settingsWindowOpen;
        break;
      case sdl::kKeyF2:
        flags_.statsWindowOpen = !flags_.statsWindowOpen;
        break;
      case sdl::kKeyF3:
        flags_.levelsWindowOpen = !flags_.levelsWindowOpen;
        break;
      case sdl::kKeyT:
        flags_.timecodeStripShown = !flags_.timecodeStripShown;
        break;
      default:
        break;
    }
    return true;
  }

  // Rebuilds a stale swapchain. Not drawable while minimized: nothing is drawn then (see skipFrames).
  base::Error readySwapchain(const turn& t, bool& drawable) {
    drawable = true;
    if (!swapchainStale_) return {};
    base::Error err = host_.RecreateSwapchain();
    if (base::Is(err, renderer::ErrWindowMinimized)) {
      paceFrame(host_, clock_, t.Start);
      drawable = false;
      return {};
    }
    if (err) return err;
    swapchainStale_ = false;
    drawOwed_ = true;  // the new images hold nothing yet
    return {};
  }

  // The tiles playing now: tile 1 and each further tile of the session that has a bridge.
  std::size_t tileCount() const {
    const std::size_t more = session_ ? session_->Desired.Tiles.size() : 0;
    return 1 + std::min(more, config_.MoreTiles.size());
  }

  void fitTiles(std::size_t count) {
    while (tiles_.size() < count) tiles_.emplace_back(clock_.Monotonic(), config_.Placeholder);
    // A tile that left the grid lets go of what it staged.
    while (tiles_.size() > count) {
      tiles_.pop_back();
      host_.DropTile(tiles_.size());
    }
    if (heard_ >= count) heard_ = 0;
    if (fullView_ && (*fullView_ >= count || count < 2)) fullView_.reset();
  }

  std::vector<TileCell> layout() {
    std::vector<PictureSize> pictures;
    pictures.reserve(tiles_.size());
    for (const tileState& ts : tiles_) {
      pictures.push_back(ts.hasPicture ? PictureSize{ts.staged.Width, ts.staged.Height} : PictureSize{});
    }
    const std::optional<TileGrid> chosen = config_.FixedGrid ? config_.FixedGrid() : std::nullopt;
    const TileGrid grid = gridInUse(chosen, tiles_.size());
    const PictureSize window = host_.DrawableSize();
    return layoutTiles(grid, window.Width, window.Height, pictures, fullView_);
  }

  // Stages what each tile's bridge offers; waits (up to the bridge wait) only until the first one
  // offers, so a stalled tile holds nobody up.
  base::Error takeFrames(turn& t) {
    fitTiles(tileCount());
    t.Arrived.assign(tiles_.size(), std::nullopt);
    auto [token, cancel] = base::WithTimeout(config_.Root, config_.BridgeWait);
    auto next = playback::NextFromEach(token, std::span(bridges_).first(tiles_.size()));
    cancel();
    if (!next) return endsWait(next.error()) ? base::Error{} : next.error();
    gatherGrid(*next);
    t.TakenAt = clock_.Monotonic();
    // Laid out with the new frames' sizes, so each is staged for the rectangle it will fill.
    std::vector<std::pair<StagedGeometry, bool>> before;
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
      tileState& ts = tiles_[i];
      before.emplace_back(ts.staged, ts.hasPicture);
      if (const auto& p = (*next)[i]) {
        ts.staged = StagedGeometry{p->Frame.Width, p->Frame.Height, p->Frame.Stride};
        ts.hasPicture = true;
      }
    }
    const std::vector<TileCell> cells = layout();
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
      const std::shared_ptr<playback::PendingVideoFrame>& pending = (*next)[i];
      if (!pending) continue;
      const playback::VideoFrame& f = pending->Frame;
      if (!cells[i].Shown) {
        // Another tile fills the window: nothing of this one would be drawn, so it is not staged
        // (the shader decode would copy its every line). Taken and counted all the same; it keeps
        // the geometry of what it staged last until its first frame after the full view.
        pending->Complete({});
        std::tie(tiles_[i].staged, tiles_[i].hasPicture) = before[i];
      } else {
        // The payload is a view into the writer's mapping: the renderer reads it only under a
        // MappedReadGuard (its copy and its CPU decode), so a file cut under it is this error.
        base::Error err = host_.StageTile(i, f.Payload, f.Width, f.Height, f.Stride, cells[i].Picture);
        // Completed before anything else: the worker waits in its sink call until this.
        pending->Complete(err);
        if (err) {
          // A frame that did not stage fails its worker's attempt; the tile's previous frame stays up.
          std::tie(tiles_[i].staged, tiles_[i].hasPicture) = before[i];
          continue;
        }
      }
      t.Arrived[i] = arrivedFrame{f.Index, pending->Generation, pending->Source, f.SoundDue,
                                  framePeriod(f.FrameRateNumerator, f.FrameRateDenominator)};
    }
    return {};
  }

  // While the window cannot show them, each tile's frames are still taken and let go unshown (skipped,
  // not stalled): a worker held in its bridge would stop its feed, and a synchronized group's sound
  // with it. Their runs go on, so the first frame shown again counts no drop for the skipped ones.
  base::Error skipFrames(turn& t) {
    fitTiles(tileCount());
    t.Arrived.assign(tiles_.size(), std::nullopt);
    auto [token, cancel] = base::WithTimeout(config_.Root, config_.BridgeWait);
    auto next = playback::NextFromEach(token, std::span(bridges_).first(tiles_.size()));
    cancel();
    if (!next) return endsWait(next.error()) ? base::Error{} : next.error();
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
      const std::shared_ptr<playback::PendingVideoFrame>& pending = (*next)[i];
      if (!pending) continue;
      const playback::VideoFrame& f = pending->Frame;
      t.Arrived[i] = arrivedFrame{f.Index, pending->Generation, pending->Source, f.SoundDue,
                                  framePeriod(f.FrameRateNumerator, f.FrameRateDenominator)};
      pending->Complete({});
    }
    readPlayback(t);
    const base::SteadyTime now = clock_.Monotonic();
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
      const auto& a = t.Arrived[i];
      if (!a) continue;
      tileState& ts = tiles_[i];
      const playback::Unit unit = i == 0 ? pictureUnit(t.Session) : playback::UnitVideo;
      (void)ts.runs.OnFrame(now, a->Generation, a->Source, a->Index, pictureAttempt(t.Statuses[i], unit));
      ts.lastFrameAt = now;
      ts.lastIndex = a->Index;
      ++ts.skipped;
    }
    return {};
  }

  // In a grid the other tiles' frames of the same moment come a little after the first (their
  // writers are not in phase): a short grace lets this turn take them too, so the window is drawn
  // and presented once for all of them instead of once per tile. Only tiles whose feed is meant to
  // play are waited for, and never longer than the grace.
  void gatherGrid(std::vector<std::shared_ptr<playback::PendingVideoFrame>>& taken) {
    if (tiles_.size() < 2 || config_.GridGrace <= base::Duration::zero()) return;
    std::vector<std::size_t> waiting;
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
      if (!taken[i] && plannedFeed(session_, i)) waiting.push_back(i);
    }
    auto [token, cancel] = base::WithTimeout(config_.Root, config_.GridGrace);
    while (!waiting.empty()) {
      std::vector<std::shared_ptr<playback::VideoBridge>> bridges;
      for (std::size_t i : waiting) bridges.push_back(bridges_[i]);
      auto more = playback::NextFromEach(token, bridges);
      if (!more) break;  // the grace is over
      std::vector<std::size_t> still;
      for (std::size_t k = 0; k < waiting.size(); ++k) {
        if ((*more)[k]) {
          taken[waiting[k]] = std::move((*more)[k]);
        } else {
          still.push_back(waiting[k]);
        }
      }
      waiting = std::move(still);
    }
    cancel();
  }

  // The feed the plan names for a tile now; tile 0 is the session's video (or synchronized) feed.
  static std::optional<playback::FeedConfig> plannedFeed(
      const std::optional<playback::SessionSnapshot>& session, std::size_t tile) {
    return tile == 0 ? plannedVideoFeed(session) : plannedTileFeed(session, tile - 1);
  }

  // Taken once a turn: the run trackers and the overlay read the same copies.
  void readPlayback(turn& t) {
    t.Session = config_.Session ? config_.Session() : std::nullopt;
    session_ = t.Session;
    t.Statuses.resize(tiles_.size());
    t.Statuses[0] = config_.Statuses ? config_.Statuses() : playback::PlaybackStatusSnapshot{};
    for (std::size_t i = 1; i < tiles_.size(); ++i) {
      const FrameLoopTile& more = config_.MoreTiles[i - 1];
      t.Statuses[i] = more.Statuses ? more.Statuses() : playback::PlaybackStatusSnapshot{};
    }
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
      const std::optional<playback::FeedConfig> planned = plannedFeed(t.Session, i);
      tiles_[i].show.Update(
          t.Arrived[i] ? std::optional<playback::FeedConfig>(t.Arrived[i]->Source) : std::nullopt, planned);
      tiles_[i].runs.OnIteration(planned.has_value());
    }
  }

  // A feed the user expects to see, playing or not: its statistics line keeps coming.
  bool feedConfigured(const turn& t, std::size_t tile) const {
    if (!t.Session) return false;
    if (tile == 0) return !t.Session->Desired.Video.UUID.empty();
    const auto& more = t.Session->Desired.Tiles;
    return tile - 1 < more.size() && !more[tile - 1].UUID.empty();
  }

  // Frames, gaps and the statistics lines; a configured feed's line keeps coming while it is lost.
  // With more than one tile each line says whose it is.
  void countFrames(const turn& t) {
    const bool grid = tiles_.size() > 1;
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
      tileState& ts = tiles_[i];
      const base::SteadyTime now = clock_.Monotonic();
      std::optional<std::string> line;
      if (const auto& a = t.Arrived[i]) {
        const playback::Unit unit = i == 0 ? pictureUnit(t.Session) : playback::UnitVideo;
        const std::uint64_t dropped =
            ts.runs.OnFrame(now, a->Generation, a->Source, a->Index, pictureAttempt(t.Statuses[i], unit));
        ts.lastFrameAt = now;
        ts.lastIndex = a->Index;
        line = ts.stats.OnFrame(now, dropped, a->Index, now - t.Start);
      } else if (feedConfigured(t, i)) {
        line = ts.stats.OnIdle(now, ts.lastIndex, now - t.Start);
      }
      if (!line) continue;
      host_.WriteStatistics(grid ? fmt::format("tile={} {}", i + 1, *line) : *line);
    }
  }

  void buildOverlay(turn& t) {
    const tileState& first = tiles_[0];
    FrameLoopFigures figures{first.stats.DisplayedFPS(), renderLoopTime_, first.stats.DroppedTotal()};
    figures.outages = first.runs.Outages();
    figures.outageTime = first.runs.OutageTime();
    figures.skippedTotal = first.skipped;
    if (first.show.show) figures.sinceShownFrame = clock_.Monotonic() - first.lastFrameAt;
    const std::vector<TileCell> cells = layout();
    std::vector<TileFigures> tiles;
    tiles.reserve(tiles_.size());
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
      const tileState& ts = tiles_[i];
      TileFigures f{
          i,          cells[i], std::nullopt, ts.stats.DisplayedFPS(), ts.stats.DroppedTotal(), t.Statuses[i],
          i == heard_};
      if (ts.show.show) f.SinceShownFrame = clock_.Monotonic() - ts.lastFrameAt;
      tiles.push_back(std::move(f));
    }
    t.Overlay = host_.BuildOverlay(clock_.Monotonic() - lastOverlayEnd_, flags_, figures, t.Session,
                                   t.Statuses[0], tiles);
    lastOverlayEnd_ = clock_.Monotonic();
    // The settings panel chose the heard tile, as a key would.
    if (const std::optional<std::size_t> chosen = std::exchange(flags_.hearTile, std::nullopt)) {
      if (*chosen < tiles_.size() && tiles_.size() > 1) {
        heard_ = *chosen;
        if (fullView_) fullView_ = *chosen;
      }
    }
  }

  // A frame taken is always drawn in its turn, so "displayed" stays the count of frames staged.
  bool redrawDue(const turn& t) const {
    RedrawInputs redraw;
    redraw.frameStaged = t.AnyArrived();
    redraw.eventArrived = t.EventArrived;
    redraw.videoShownChanged =
        tiles_.size() != drawnTiles_ || std::any_of(tiles_.begin(), tiles_.end(), [](const tileState& ts) {
          return ts.show.show != ts.drawnShowVideo;
        });
    redraw.overlayChanged = t.Overlay != drawnOverlay_;
    redraw.drawOwed = drawOwed_;
    redraw.sinceLastDraw = lastOverlayEnd_ - lastDraw_;
    return shouldRedraw(redraw);
  }

  base::Error draw(const turn& t) {
    drawOwed_ = true;
    // A synchronized frame whose sound is heard later than this draw would land waits for it.
    base::Duration held{0};
    const std::optional<arrivedFrame>& first = t.Arrived[0];
    if (first) {
      held =
          pictureHold(first->SoundDue, clock_.Monotonic(), toScreen_.Value(), busy_.Value(), first->Period);
      if (held > base::Duration(0)) host_.Sleep(held);
    }
    const std::vector<TileCell> cells = layout();
    std::vector<TileDraw> draws;
    draws.reserve(tiles_.size());
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
      draws.push_back(TileDraw{i, cells[i], tiles_[i].staged, tiles_[i].show.show});
    }
    const base::SteadyTime drawStart = clock_.Monotonic();
    base::Error err = host_.DrawTiles(draws);
    if (base::Is(err, renderer::ErrPresentBusy)) {
      // The previous present has not returned (a hung driver or display): nothing is drawn this
      // turn, the loop keeps answering its window (a quit still ends it) and draws when it can.
      paceFrame(host_, clock_, t.Start);
      return {};
    }
    if (base::Is(err, renderer::ErrSwapchainOutOfDate)) {
      base::Error rebuild = host_.RecreateSwapchain();
      if (base::Is(rebuild, renderer::ErrWindowMinimized)) {
        paceFrame(host_, clock_, t.Start);
        swapchainStale_ = true;
        return {};
      }
      return rebuild;
    }
    if (err) return err;
    drawOwed_ = false;
    drawnOverlay_ = t.Overlay;
    drawnTiles_ = tiles_.size();
    for (tileState& ts : tiles_) ts.drawnShowVideo = ts.show.show;
    lastDraw_ = clock_.Monotonic();
    renderLoopTime_ = lastDraw_ - t.Start;
    // Up to the screen: this draw, then the present it handed over, timed by the last one done.
    if (first && tiles_[0].show.show) {
      toScreen_.Observe(lastDraw_ - drawStart + host_.LastPresentTime());
      busy_.Observe(lastDraw_ - t.TakenAt - held);
    }
    return {};
  }

  frameLoopHost& host_;
  const FrameLoopConfig& config_;
  const base::Clock& clock_;
  bool fullscreen_;
  bool swapchainStale_ = false;
  OverlayWindowFlags flags_;
  base::SteadyTime loopStart_;
  std::vector<std::shared_ptr<playback::VideoBridge>> bridges_;  // tile 1's, then the further tiles'
  std::vector<tileState> tiles_;                                 // the tiles playing
  std::optional<playback::SessionSnapshot> session_;             // the last turn's
  std::size_t heard_ = 0;                                        // the tile chosen to be heard
  std::optional<std::size_t> fullView_;                          // the tile shown alone, if one is
  base::Duration renderLoopTime_{0};
  base::SteadyTime lastOverlayEnd_;
  // What is on screen, for the redraw decision.
  bool drawOwed_ = true;  // nothing drawn yet
  std::optional<uint64_t> drawnOverlay_;
  std::size_t drawnTiles_ = 1;
  base::SteadyTime lastDraw_;
  // Of frames with video, for holding a synchronized picture back: from the start of a draw to the
  // screen, and the loop's own work from taking a frame to the end of its draw, less the hold.
  durationEstimate toScreen_;
  durationEstimate busy_;
};

}  // namespace

base::Error runFrameLoop(frameLoopHost& host, const FrameLoopConfig& config) {
  return frameLoop(host, config).Run();
}

}  // namespace lumetta::app
