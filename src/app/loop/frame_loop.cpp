#include "app/loop/frame_loop.hpp"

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

// A feed the user expects to see, playing or not: its statistics line keeps coming.
bool videoFeedConfigured(const std::optional<playback::SessionSnapshot>& session) {
  return session && !session->Desired.Video.UUID.empty();
}

// The attempt the picture's worker reports now; 0 while it has not reported.
std::int64_t pictureAttempt(const playback::PlaybackStatusSnapshot& statuses,
                            const std::optional<playback::SessionSnapshot>& session) {
  const std::optional<playback::Status> st = unitStatus(statuses, pictureUnit(session));
  return st ? st->Attempt : 0;
}

bool endsWait(const base::Error& err) {
  return base::IsCancellation(err) || base::Is(err, base::ErrDeadlineExceeded);
}

}  // namespace

namespace {

// One turn's findings, handed from step to step.
struct turn {
  base::SteadyTime Start{};
  bool EventArrived = false;
  std::optional<arrivedFrame> Arrived;
  base::SteadyTime TakenAt{};
  std::optional<playback::SessionSnapshot> Session;
  playback::PlaybackStatusSnapshot Statuses;
  uint64_t Overlay = 0;  // the overlay's fingerprint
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
        staged_(config.Placeholder),
        loopStart_(clock_.Monotonic()),
        stats_(loopStart_),
        lastOverlayEnd_(loopStart_),
        lastFrameAt_(loopStart_),
        lastDraw_(loopStart_) {}

  base::Error Run() {
    for (;;) {
      turn t;
      t.Start = clock_.Monotonic();
      if (!drainEvents(t)) return {};
      bool drawable = false;
      if (base::Error err = readySwapchain(t, drawable)) return err;
      if (!drawable) continue;
      if (base::Error err = takeFrame(t)) return err;
      readPlayback(t);
      countFrame(t);
      buildOverlay(t);
      if (!redrawDue(t)) continue;
      if (base::Error err = draw(t)) return err;
    }
  }

 private:
  // Drained to the end even after a quit, so the overlay sees every event. False: quit.
  bool drainEvents(turn& t) {
    bool running = true;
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
          if (!host_.WantCaptureKeyboard() && !onKey(sdl::EventKey(event))) running = false;
          break;
        default:
          break;
      }
      host_.ProcessEvent(event);
    }
    return running;
  }

  // False: the key quits.
  bool onKey(uint32_t key) {
    switch (key) {
      case sdl::kKeyEscape:
      case sdl::kKeyQ:
        return false;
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
      default:
        break;
    }
    return true;
  }

  // Rebuilds a stale swapchain. Not drawable while minimized: nothing is taken or drawn then, and
  // the worker's hand-off waits in the bridge.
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

  // Stages the bridge's next frame, if one comes within the wait.
  base::Error takeFrame(turn& t) {
    auto [token, cancel] = base::WithTimeout(config_.Root, config_.BridgeWait);
    auto next = config_.Bridge->Next(token);
    cancel();
    if (!next) return endsWait(next.error()) ? base::Error{} : next.error();
    t.TakenAt = clock_.Monotonic();
    playback::PendingVideoFrame& pending = **next;
    const playback::VideoFrame& f = pending.Frame;
    base::Error err = host_.StageFrame(f.Payload, f.Width, f.Height, f.Stride);
    // Completed before anything else: the worker waits in its sink call until this.
    pending.Complete(err);
    // A frame that did not stage fails the worker's attempt; the previous frame stays up.
    if (err) return {};
    staged_ = StagedGeometry{f.Width, f.Height, f.Stride};
    t.Arrived = arrivedFrame{f.Index, pending.Generation, pending.Source, f.SoundDue,
                             framePeriod(f.FrameRateNumerator, f.FrameRateDenominator)};
    return {};
  }

  // Taken once a turn: the run tracker and the overlay read the same copies.
  void readPlayback(turn& t) {
    t.Session = config_.Session ? config_.Session() : std::nullopt;
    t.Statuses = config_.Statuses ? config_.Statuses() : playback::PlaybackStatusSnapshot{};
    const std::optional<playback::FeedConfig> planned = plannedVideoFeed(t.Session);
    show_.Update(t.Arrived ? std::optional<playback::FeedConfig>(t.Arrived->Source) : std::nullopt, planned);
    runs_.OnIteration(planned.has_value());
  }

  // Frames, gaps and the statistics line; a configured feed's line keeps coming while it is lost.
  void countFrame(const turn& t) {
    const base::SteadyTime now = clock_.Monotonic();
    if (t.Arrived) {
      const std::uint64_t dropped = runs_.OnFrame(now, t.Arrived->Generation, t.Arrived->Source,
                                                  t.Arrived->Index, pictureAttempt(t.Statuses, t.Session));
      lastFrameAt_ = now;
      lastIndex_ = t.Arrived->Index;
      if (auto line = stats_.OnFrame(now, dropped, t.Arrived->Index, now - t.Start))
        host_.WriteStatistics(*line);
    } else if (videoFeedConfigured(t.Session)) {
      if (auto line = stats_.OnIdle(now, lastIndex_, now - t.Start)) host_.WriteStatistics(*line);
    }
  }

  void buildOverlay(turn& t) {
    FrameLoopFigures figures{stats_.DisplayedFPS(), renderLoopTime_, stats_.DroppedTotal()};
    figures.outages = runs_.Outages();
    figures.outageTime = runs_.OutageTime();
    if (show_.show) figures.sinceShownFrame = clock_.Monotonic() - lastFrameAt_;
    t.Overlay =
        host_.BuildOverlay(clock_.Monotonic() - lastOverlayEnd_, flags_, figures, t.Session, t.Statuses);
    lastOverlayEnd_ = clock_.Monotonic();
  }

  // A frame taken is always drawn in its turn, so "displayed" stays the count of frames staged.
  bool redrawDue(const turn& t) const {
    RedrawInputs redraw;
    redraw.frameStaged = t.Arrived.has_value();
    redraw.eventArrived = t.EventArrived;
    redraw.videoShownChanged = show_.show != drawnShowVideo_;
    redraw.overlayChanged = t.Overlay != drawnOverlay_;
    redraw.drawOwed = drawOwed_;
    redraw.sinceLastDraw = lastOverlayEnd_ - lastDraw_;
    return shouldRedraw(redraw);
  }

  base::Error draw(const turn& t) {
    drawOwed_ = true;
    // A synchronized frame whose sound is heard later than this draw would land waits for it.
    base::Duration held{0};
    if (t.Arrived) {
      held = pictureHold(t.Arrived->SoundDue, clock_.Monotonic(), toScreen_.Value(), busy_.Value(),
                         t.Arrived->Period);
      if (held > base::Duration(0)) host_.Sleep(held);
    }
    const base::SteadyTime drawStart = clock_.Monotonic();
    base::Error err = host_.DrawFrame(staged_.Width, staged_.Height, staged_.Stride, show_.show);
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
    drawnShowVideo_ = show_.show;
    lastDraw_ = clock_.Monotonic();
    renderLoopTime_ = lastDraw_ - t.Start;
    // Up to the screen: this draw, then the present it handed over, timed by the last one done.
    if (t.Arrived && show_.show) {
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
  StagedGeometry staged_;
  ShowVideoState show_;
  FrameRunTracker runs_;  // drops within a run, outages between runs
  base::SteadyTime loopStart_;
  FrameStatsWindow stats_;
  base::Duration renderLoopTime_{0};
  base::SteadyTime lastOverlayEnd_;
  base::SteadyTime lastFrameAt_;  // when the last frame was taken
  std::uint64_t lastIndex_ = 0;
  // What is on screen, for the redraw decision.
  bool drawOwed_ = true;  // nothing drawn yet
  std::optional<uint64_t> drawnOverlay_;
  bool drawnShowVideo_ = false;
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
