#include "app/loop/frame_loop.hpp"

#include "app/loop/frame_stats.hpp"
#include "app/loop/picture_hold.hpp"
#include "app/loop/redraw_decision.hpp"
#include "app/loop/run_tracker.hpp"
#include "app/loop/show_video.hpp"
#include "app/overlay/overlay_status.hpp"
#include "app/overlay/signal_state.hpp"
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

base::Error runFrameLoop(frameLoopHost& host, const FrameLoopConfig& config) {
  const base::Clock& clock = config.Clock ? *config.Clock : base::SystemClock();

  // Frame-loop state; main thread only.
  bool running = true;
  bool fullscreen = config.Fullscreen;
  bool swapchainStale = false;
  OverlayWindowFlags flags = config.Windows;
  StagedGeometry staged = config.Placeholder;
  ShowVideoState show;
  FrameRunTracker runs;  // drops within a run, outages between runs
  const base::SteadyTime loopStart = clock.Monotonic();
  FrameStatsWindow stats(loopStart);
  base::Duration renderLoopTime{0};
  base::SteadyTime lastOverlayEnd = loopStart;
  base::SteadyTime lastFrameAt = loopStart;  // when the last frame was taken
  std::uint64_t lastIndex = 0;
  // What is on screen, for the redraw decision.
  bool drawOwed = true;  // nothing drawn yet
  std::optional<uint64_t> drawnOverlay;
  bool drawnShowVideo = false;
  base::SteadyTime lastDraw = loopStart;
  // Of frames with video, for holding a synchronized picture back: from the start of a draw to the
  // screen, and the loop's own work from taking a frame to the end of its draw, less the hold.
  durationEstimate toScreen;
  durationEstimate busy;

  while (running) {
    const base::SteadyTime start = clock.Monotonic();

    // Drained to the end even after a quit, so the overlay sees every event.
    sdl::Event event;
    bool eventArrived = false;
    while (host.PollEvent(event)) {
      eventArrived = true;
      switch (sdl::EventType(event)) {
        case sdl::kEventQuit:
          running = false;
          break;
        case sdl::kEventWindowResized:
        case sdl::kEventWindowPixelSizeChanged:
          swapchainStale = true;
          break;
        case sdl::kEventKeyDown:
          // Keys typed into an overlay text field belong to the field.
          if (!host.WantCaptureKeyboard()) {
            switch (sdl::EventKey(event)) {
              case sdl::kKeyEscape:
              case sdl::kKeyQ:
                running = false;
                break;
              case sdl::kKeyF:
                fullscreen = !fullscreen;
                host.SetFullscreen(fullscreen);
                swapchainStale = true;
                break;
              case sdl::kKeyF1:
                flags.settingsWindowOpen = !flags.settingsWindowOpen;
                break;
              case sdl::kKeyF2:
                flags.statsWindowOpen = !flags.statsWindowOpen;
                break;
              case sdl::kKeyF3:
                flags.levelsWindowOpen = !flags.levelsWindowOpen;
                break;
              default:
                break;
            }
          }
          break;
        default:
          break;
      }
      host.ProcessEvent(event);
    }
    if (!running) break;

    if (swapchainStale) {
      base::Error err = host.RecreateSwapchain();
      if (base::Is(err, renderer::ErrWindowMinimized)) {
        // Nothing is taken or drawn; the worker's hand-off waits in the bridge.
        paceFrame(host, clock, start);
        continue;
      }
      if (err) return err;
      swapchainStale = false;
      drawOwed = true;  // the new images hold nothing yet
    }

    std::optional<arrivedFrame> arrived;
    base::SteadyTime takenAt{};
    base::Duration held{0};
    {
      auto [token, cancel] = base::WithTimeout(config.Root, config.BridgeWait);
      auto next = config.Bridge->Next(token);
      cancel();
      if (next) {
        takenAt = clock.Monotonic();
        playback::PendingVideoFrame& pending = **next;
        const playback::VideoFrame& f = pending.Frame;
        base::Error err = host.StageFrame(f.Payload, f.Width, f.Height, f.Stride);
        // Completed before anything else: the worker waits in its sink call until this.
        pending.Complete(err);
        if (!err) {
          staged = StagedGeometry{f.Width, f.Height, f.Stride};
          arrived = arrivedFrame{f.Index, pending.Generation, pending.Source, f.SoundDue,
                                 framePeriod(f.FrameRateNumerator, f.FrameRateDenominator)};
        }
        // A frame that did not stage fails the worker's attempt; the previous frame stays up.
      } else if (!endsWait(next.error())) {
        return next.error();
      }
    }

    const std::optional<playback::SessionSnapshot> session = config.Session ? config.Session() : std::nullopt;
    // Taken once a turn: the run tracker and the overlay read the same copy.
    const playback::PlaybackStatusSnapshot statuses =
        config.Statuses ? config.Statuses() : playback::PlaybackStatusSnapshot{};
    const std::optional<playback::FeedConfig> planned = plannedVideoFeed(session);
    show.Update(arrived ? std::optional<playback::FeedConfig>(arrived->Source) : std::nullopt, planned);
    runs.OnIteration(planned.has_value());

    if (arrived) {
      const base::SteadyTime now = clock.Monotonic();
      const std::uint64_t dropped = runs.OnFrame(now, arrived->Generation, arrived->Source, arrived->Index,
                                                 pictureAttempt(statuses, session));
      lastFrameAt = now;
      lastIndex = arrived->Index;
      if (auto line = stats.OnFrame(now, dropped, arrived->Index, now - start)) host.WriteStatistics(*line);
    } else if (videoFeedConfigured(session)) {
      const base::SteadyTime now = clock.Monotonic();
      if (auto line = stats.OnIdle(now, lastIndex, now - start)) host.WriteStatistics(*line);
    }

    FrameLoopFigures figures{stats.DisplayedFPS(), renderLoopTime, stats.DroppedTotal()};
    figures.outages = runs.Outages();
    figures.outageTime = runs.OutageTime();
    if (show.show) figures.sinceShownFrame = clock.Monotonic() - lastFrameAt;
    const uint64_t overlay =
        host.BuildOverlay(clock.Monotonic() - lastOverlayEnd, flags, figures, session, statuses);
    lastOverlayEnd = clock.Monotonic();

    // A frame taken is always drawn in its turn, so "displayed" stays the count of frames staged.
    RedrawInputs redraw;
    redraw.frameStaged = arrived.has_value();
    redraw.eventArrived = eventArrived;
    redraw.videoShownChanged = show.show != drawnShowVideo;
    redraw.overlayChanged = overlay != drawnOverlay;
    redraw.drawOwed = drawOwed;
    redraw.sinceLastDraw = lastOverlayEnd - lastDraw;
    if (!shouldRedraw(redraw)) continue;

    drawOwed = true;
    // A synchronized frame whose sound is heard later than this draw would land waits for it.
    if (arrived) {
      held =
          pictureHold(arrived->SoundDue, clock.Monotonic(), toScreen.Value(), busy.Value(), arrived->Period);
      if (held > base::Duration(0)) host.Sleep(held);
    }
    const base::SteadyTime drawStart = clock.Monotonic();
    base::Error err = host.DrawFrame(staged.Width, staged.Height, staged.Stride, show.show);
    if (base::Is(err, renderer::ErrSwapchainOutOfDate)) {
      base::Error rebuild = host.RecreateSwapchain();
      if (base::Is(rebuild, renderer::ErrWindowMinimized)) {
        paceFrame(host, clock, start);
        swapchainStale = true;
      } else if (rebuild) {
        return rebuild;
      }
    } else if (err) {
      return err;
    } else {
      drawOwed = false;
      drawnOverlay = overlay;
      drawnShowVideo = show.show;
      lastDraw = clock.Monotonic();
      renderLoopTime = lastDraw - start;
      // Up to the screen: this draw, then the present it handed over, timed by the last one done.
      if (arrived && show.show) {
        toScreen.Observe(lastDraw - drawStart + host.LastPresentTime());
        busy.Observe(lastDraw - takenAt - held);
      }
    }
  }
  return {};
}

}  // namespace lumetta::app
