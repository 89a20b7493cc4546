// The frame loop driven through a fake host: events and hotkeys, swapchain rebuilds, the minimized
// window, DrawFrame results, frames from the bridge with the show-video rule, drops and the
// statistics line, and a frame that fails to stage.
#include "app/loop/frame_loop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "app/loop/picture_hold.hpp"
#include "app/loop/redraw_decision.hpp"
#include "playback/context_values.hpp"
#include "renderer/renderer.hpp"

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;
using playback::FeedConfig;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

sdl::Event event(uint32_t type, uint32_t key = 0) {
  sdl::Event e;
  std::memset(&e, 0, sizeof e);
  e.type = type;
  std::memcpy(e.padding + 28, &key, sizeof key);
  return e;
}
sdl::Event keyDown(uint32_t key) {
  return event(sdl::kEventKeyDown, key);
}
sdl::Event quitEvent() {
  return event(sdl::kEventQuit);
}
sdl::Event click(float x, float y, uint8_t clicks = 1) {
  sdl::Event e = event(sdl::kEventMouseButtonDown);
  e.padding[24] = 1;  // the left button
  e.padding[26] = clicks;
  std::memcpy(e.padding + 28, &x, sizeof x);
  std::memcpy(e.padding + 32, &y, sizeof y);
  return e;
}
// The mouse moving on every turn until a quit at turn `quitAt`: each turn then draws.
std::function<std::vector<sdl::Event>(int)> movingMouseUntil(int quitAt) {
  return [quitAt](int it) {
    return it == quitAt ? std::vector<sdl::Event>{quitEvent()} : std::vector<sdl::Event>{event(0x400)};
  };
}

// Records what the loop asks for, in order. Events are handed out per iteration by a script; a
// loop that never quits gets a quit after kMaxIterations.
class FakeHost final : public frameLoopHost {
 public:
  static constexpr int kMaxIterations = 200;

  explicit FakeHost(base::FakeClock& clock) : clock(clock) {}

  std::function<std::vector<sdl::Event>(int iteration)> script;
  std::function<base::Error(int iteration)> rebuildResult;
  std::function<base::Error(int iteration)> drawResult;
  std::function<base::Error(uint32_t w, uint32_t h, uint32_t s)> stageResult;  // tile 0's
  std::function<base::Error(std::size_t tile, uint32_t w, uint32_t h, uint32_t s)> tileStageResult;
  PictureSize window{1920, 1080};
  // The overlay's draw fingerprint per iteration; by default it changes on every turn, so every
  // turn draws.
  std::function<uint64_t(int iteration)> overlayFingerprint;
  bool wantKeyboard = false;
  PixelRect panel;                   // where a panel lies: clicks there are its own
  base::Duration drawCost = 0ns;     // the fake clock moves this much in each DrawFrame
  base::Duration presentTime = 0ns;  // what LastPresentTime answers

  base::FakeClock& clock;
  int iteration = 0;
  std::vector<std::string> calls;
  std::vector<uint32_t> processed;  // event types given to the overlay
  std::vector<OverlayWindowFlags> overlayFlags;
  std::vector<FrameLoopFigures> figures;
  std::vector<base::Duration> overlayElapsed;
  std::vector<std::string> statistics;
  std::vector<bool> drawVideo;
  std::vector<std::pair<std::size_t, PixelRect>> stagedAt;  // each StageTile's tile and picture
  std::vector<std::vector<TileDraw>> drawn;                 // each DrawTiles' tiles
  std::vector<std::vector<TileFigures>> tileFigures;        // each BuildOverlay's tiles
  // What the overlay does with the flags in a turn (the settings panel choosing the heard tile).
  std::function<void(int iteration, OverlayWindowFlags&)> onOverlay;

  bool PollEvent(sdl::Event& e) override {
    if (!draining_) {
      draining_ = true;
      ++iteration;
      calls.push_back(fmt::format("iteration {}", iteration));
      if (script) {
        for (const sdl::Event& ev : script(iteration)) pending_.push_back(ev);
      }
      if (iteration >= kMaxIterations) pending_.push_back(quitEvent());
    }
    if (pending_.empty()) {
      draining_ = false;
      return false;
    }
    e = pending_.front();
    pending_.pop_front();
    return true;
  }
  bool WantCaptureKeyboard() override { return wantKeyboard; }
  bool PanelAt(float x, float y) override {
    return panel.Contains(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
  }
  void ProcessEvent(const sdl::Event& e) override { processed.push_back(sdl::EventType(e)); }
  void SetFullscreen(bool on) override { calls.push_back(fmt::format("fullscreen {}", on)); }
  base::Error RecreateSwapchain() override {
    calls.push_back("rebuild");
    return rebuildResult ? rebuildResult(iteration) : base::Error{};
  }
  PictureSize DrawableSize() override { return window; }
  // Tile 0 alone is written as one flow's calls were: "stage WxH/S NB", "draw WxH/S video".
  base::Error StageTile(std::size_t tile, std::span<const uint8_t> payload, uint32_t w, uint32_t h,
                        uint32_t s, const PixelRect& picture) override {
    const std::string which = tile == 0 ? "" : fmt::format("tile={} ", tile + 1);
    calls.push_back(fmt::format("stage {}{}x{}/{} {}B", which, w, h, s, payload.size()));
    stagedAt.emplace_back(tile, picture);
    if (tileStageResult) return tileStageResult(tile, w, h, s);
    return stageResult && tile == 0 ? stageResult(w, h, s) : base::Error{};
  }
  void DropTile(std::size_t tile) override { calls.push_back(fmt::format("drop tile={}", tile + 1)); }
  base::Error DrawTiles(std::span<const TileDraw> tiles) override {
    std::string text = "draw";
    for (const TileDraw& t : tiles) {
      text +=
          fmt::format(" {}{}x{}/{} {}", tiles.size() > 1 ? fmt::format("tile={} ", t.Tile + 1) : "",
                      t.Staged.Width, t.Staged.Height, t.Staged.Stride, t.ShowVideo ? "video" : "no video");
    }
    calls.push_back(text);
    drawVideo.push_back(tiles.front().ShowVideo);
    drawn.emplace_back(tiles.begin(), tiles.end());
    clock.Advance(drawCost);
    return drawResult ? drawResult(iteration) : base::Error{};
  }
  base::Duration LastPresentTime() override { return presentTime; }
  uint64_t BuildOverlay(base::Duration since, OverlayWindowFlags& flags, const FrameLoopFigures& f,
                        const std::optional<playback::SessionSnapshot>&,
                        const playback::PlaybackStatusSnapshot&, std::span<const TileFigures> t) override {
    tileFigures.emplace_back(t.begin(), t.end());
    overlayElapsed.push_back(since);
    overlayFlags.push_back(flags);
    if (onOverlay) onOverlay(iteration, flags);
    figures.push_back(f);
    return overlayFingerprint ? overlayFingerprint(iteration) : static_cast<uint64_t>(iteration);
  }
  void WriteStatistics(std::string_view line) override { statistics.emplace_back(line); }
  void Sleep(base::Duration d) override { calls.push_back(fmt::format("sleep {}", d.count())); }

  // The calls of one iteration, without its marker.
  std::vector<std::string> CallsOf(int n) const {
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& c : calls) {
      if (c.starts_with("iteration ")) {
        in = c == fmt::format("iteration {}", n);
        continue;
      }
      if (in) out.push_back(c);
    }
    return out;
  }

 private:
  bool draining_ = false;
  std::deque<sdl::Event> pending_;
};

class FrameLoopTest : public ::testing::Test {
 protected:
  FrameLoopTest() : host(clock) {
    config.Bridge = playback::NewVideoBridge();
    config.Session = [this] { return session; };
    config.Clock = &clock;
    config.BridgeWait = 1ms;
  }

  base::Error run() { return runFrameLoop(host, config); }

  // A session that plays `video` independently.
  void planVideo(const FeedConfig& video) {
    playback::SessionSnapshot s;
    s.Plan.Topology = playback::TopologyIndependent;
    s.Plan.Video = video;
    s.Generation = 1;
    session = s;
  }

  base::FakeClock clock;
  FakeHost host;
  FrameLoopConfig config;
  std::optional<playback::SessionSnapshot> session;
};

TEST_F(FrameLoopTest, AQuitEndsTheLoopAfterTheQueueIsDrained) {
  host.script = [](int it) {
    if (it == 3) return std::vector<sdl::Event>{quitEvent(), keyDown(sdl::kKeyF2), event(0x400)};
    return std::vector<sdl::Event>{};
  };
  EXPECT_FALSE(run());
  EXPECT_EQ(host.iteration, 3);
  EXPECT_THAT(host.processed, ElementsAre(sdl::kEventQuit, sdl::kEventKeyDown, 0x400u))
      << "every event reaches the overlay, also those after the quit";
  EXPECT_TRUE(host.CallsOf(3).empty()) << "nothing is drawn after the quit";
  EXPECT_THAT(host.CallsOf(1), ElementsAre("draw 1x1/16 no video"));
}

TEST_F(FrameLoopTest, EscAndQQuitOnlyWhileTheOverlayDoesNotHoldTheKeyboard) {
  for (uint32_t key : {sdl::kKeyEscape, sdl::kKeyQ}) {
    FakeHost h(clock);
    h.wantKeyboard = true;
    h.script = [&h, key](int it) {
      if (it == 2) return std::vector<sdl::Event>{keyDown(key)};
      if (it == 3) h.wantKeyboard = false;
      if (it == 4) return std::vector<sdl::Event>{keyDown(key)};
      return std::vector<sdl::Event>{};
    };
    EXPECT_FALSE(runFrameLoop(h, config));
    EXPECT_EQ(h.iteration, 4) << key << ": typed into a text field the key does not quit";
    EXPECT_EQ(std::count(h.processed.begin(), h.processed.end(), sdl::kEventKeyDown), 2);
  }
}

TEST_F(FrameLoopTest, F1AndF2ToggleTheWindowsOnEveryPressIncludingRepeats) {
  host.script = [this](int it) {
    switch (it) {
      case 2:
        return std::vector<sdl::Event>{keyDown(sdl::kKeyF1)};
      case 3:
        return std::vector<sdl::Event>{keyDown(sdl::kKeyF2)};
      case 4:
        return std::vector<sdl::Event>{keyDown(sdl::kKeyF2), keyDown(sdl::kKeyF2), keyDown(sdl::kKeyF1)};
      case 5:
        host.wantKeyboard = true;
        return std::vector<sdl::Event>{keyDown(sdl::kKeyF1)};
      case 6:
        return std::vector<sdl::Event>{quitEvent()};
    }
    return std::vector<sdl::Event>{};
  };
  EXPECT_FALSE(run());
  ASSERT_EQ(host.overlayFlags.size(), 5u);
  auto flags = [&](int i) {
    return std::pair{host.overlayFlags[i].settingsWindowOpen, host.overlayFlags[i].statsWindowOpen};
  };
  EXPECT_EQ(flags(0), std::pair(true, false)) << "settings shown, stats hidden at start";
  EXPECT_EQ(flags(1), std::pair(false, false));
  EXPECT_EQ(flags(2), std::pair(false, true));
  EXPECT_EQ(flags(3), std::pair(true, true)) << "F2 twice returns, F1 once toggles";
  EXPECT_EQ(flags(4), std::pair(true, true)) << "ignored while the overlay holds the keyboard";
}

TEST_F(FrameLoopTest, F3TogglesTheLevelsWindow) {
  host.script = [this](int it) {
    switch (it) {
      case 2:
        return std::vector<sdl::Event>{keyDown(sdl::kKeyF3)};
      case 3:
        host.wantKeyboard = true;
        return std::vector<sdl::Event>{keyDown(sdl::kKeyF3)};
      case 4:
        host.wantKeyboard = false;
        return std::vector<sdl::Event>{keyDown(sdl::kKeyF3)};
      case 5:
        return std::vector<sdl::Event>{quitEvent()};
    }
    return std::vector<sdl::Event>{};
  };
  EXPECT_FALSE(run());
  ASSERT_EQ(host.overlayFlags.size(), 4u);
  EXPECT_FALSE(host.overlayFlags[0].levelsWindowOpen) << "hidden at start";
  EXPECT_TRUE(host.overlayFlags[1].levelsWindowOpen);
  EXPECT_TRUE(host.overlayFlags[2].levelsWindowOpen) << "ignored while the overlay holds the keyboard";
  EXPECT_FALSE(host.overlayFlags[3].levelsWindowOpen);
  EXPECT_FALSE(host.overlayFlags[3].statsWindowOpen) << "F3 leaves the other windows alone";
  EXPECT_TRUE(host.overlayFlags[3].settingsWindowOpen);
}

TEST_F(FrameLoopTest, TTogglesTheTimecodeStrip) {
  host.script = [this](int it) {
    switch (it) {
      case 2:
        return std::vector<sdl::Event>{keyDown(sdl::kKeyT)};
      case 3:
        host.wantKeyboard = true;  // a T typed into a text field
        return std::vector<sdl::Event>{keyDown(sdl::kKeyT)};
      case 4:
        host.wantKeyboard = false;
        return std::vector<sdl::Event>{keyDown(sdl::kKeyT)};
      case 5:
        return std::vector<sdl::Event>{quitEvent()};
    }
    return std::vector<sdl::Event>{};
  };
  EXPECT_FALSE(run());
  ASSERT_EQ(host.overlayFlags.size(), 4u);
  EXPECT_TRUE(host.overlayFlags[0].timecodeStripShown) << "shown at start";
  EXPECT_FALSE(host.overlayFlags[1].timecodeStripShown);
  EXPECT_FALSE(host.overlayFlags[2].timecodeStripShown) << "ignored while the overlay holds the keyboard";
  EXPECT_TRUE(host.overlayFlags[3].timecodeStripShown);
  EXPECT_FALSE(host.overlayFlags[3].statsWindowOpen) << "T leaves the windows alone";
}

TEST_F(FrameLoopTest, FTogglesFullscreenAndRebuildsTheSwapchainBeforeTheNextDraw) {
  config.Fullscreen = true;
  host.script = [](int it) {
    if (it == 2 || it == 3) return std::vector<sdl::Event>{keyDown(sdl::kKeyF)};
    if (it == 4) return std::vector<sdl::Event>{quitEvent()};
    return std::vector<sdl::Event>{};
  };
  EXPECT_FALSE(run());
  EXPECT_THAT(host.CallsOf(1), ElementsAre("draw 1x1/16 no video"));
  EXPECT_THAT(host.CallsOf(2), ElementsAre("fullscreen false", "rebuild", "draw 1x1/16 no video"))
      << "--fullscreen started it on, so the first f turns it off";
  EXPECT_THAT(host.CallsOf(3), ElementsAre("fullscreen true", "rebuild", "draw 1x1/16 no video"));
}

TEST_F(FrameLoopTest, ResizeEventsMarkTheSwapchainStale) {
  host.script = [](int it) {
    if (it == 2)
      return std::vector<sdl::Event>{event(sdl::kEventWindowResized),
                                     event(sdl::kEventWindowPixelSizeChanged)};
    if (it == 3) return std::vector<sdl::Event>{event(sdl::kEventWindowPixelSizeChanged)};
    if (it == 4) return std::vector<sdl::Event>{quitEvent()};
    return std::vector<sdl::Event>{};
  };
  EXPECT_FALSE(run());
  EXPECT_THAT(host.CallsOf(2), ElementsAre("rebuild", "draw 1x1/16 no video"))
      << "one rebuild for both events";
  EXPECT_THAT(host.CallsOf(3), ElementsAre("rebuild", "draw 1x1/16 no video"));
}

TEST_F(FrameLoopTest, AnOutOfDateSwapchainIsRebuiltAndAMinimizedRebuildIsRetriedNextTurn) {
  host.script = movingMouseUntil(5);
  host.drawResult = [](int it) {
    return it == 2 || it == 3 ? renderer::ErrSwapchainOutOfDate : base::Error{};
  };
  host.rebuildResult = [](int it) { return it == 3 ? renderer::ErrWindowMinimized : base::Error{}; };
  EXPECT_FALSE(run());
  EXPECT_THAT(host.CallsOf(2), ElementsAre("draw 1x1/16 no video", "rebuild"));
  EXPECT_THAT(host.CallsOf(3), ElementsAre("draw 1x1/16 no video", "rebuild", "sleep 16666666"));
  EXPECT_THAT(host.CallsOf(4), ElementsAre("rebuild", "draw 1x1/16 no video"))
      << "stale from the minimized rebuild";
}

// A present that has not returned (a hung driver or display) skips the turn's draw: the loop keeps
// taking events, draws again once the present is back, and a quit still ends it.
TEST_F(FrameLoopTest, APresentStillRunningSkipsTheDrawAndTheLoopGoesOn) {
  host.script = movingMouseUntil(5);
  host.drawResult = [](int it) { return it == 2 || it == 3 ? renderer::ErrPresentBusy : base::Error{}; };
  EXPECT_FALSE(run());
  EXPECT_THAT(host.CallsOf(2), ElementsAre("draw 1x1/16 no video", "sleep 16666666"));
  EXPECT_THAT(host.CallsOf(3), ElementsAre("draw 1x1/16 no video", "sleep 16666666"));
  EXPECT_THAT(host.CallsOf(4), ElementsAre("draw 1x1/16 no video")) << "the draw still owed";

  FakeHost hung(clock);
  hung.drawResult = [](int) { return renderer::ErrPresentBusy; };
  EXPECT_FALSE(runFrameLoop(hung, config)) << "the quit ends a loop whose present never returns";
  EXPECT_EQ(hung.iteration, FakeHost::kMaxIterations);
}

TEST_F(FrameLoopTest, OtherRenderFailuresEndTheLoopWithTheirError) {
  const base::Error deviceLost = base::NewError("vkQueueSubmit: VK_ERROR_DEVICE_LOST");
  host.script = movingMouseUntil(FakeHost::kMaxIterations);
  host.drawResult = [&](int it) { return it == 3 ? deviceLost : base::Error{}; };
  base::Error err = run();
  EXPECT_TRUE(base::Is(err, deviceLost)) << err.Text();
  EXPECT_EQ(host.iteration, 3);

  FakeHost h(clock);
  h.script = [](int it) {
    return it == 2 ? std::vector<sdl::Event>{event(sdl::kEventWindowResized)} : std::vector<sdl::Event>{};
  };
  const base::Error surfaceLost = base::NewError("vkCreateSwapchainKHR: VK_ERROR_SURFACE_LOST_KHR");
  h.rebuildResult = [&](int) { return surfaceLost; };
  err = runFrameLoop(h, config);
  EXPECT_TRUE(base::Is(err, surfaceLost)) << err.Text();
  EXPECT_THAT(h.CallsOf(2), ElementsAre("rebuild"));

  FakeHost h2(clock);
  h2.drawResult = [](int) { return renderer::ErrSwapchainOutOfDate; };
  h2.rebuildResult = [&](int) { return surfaceLost; };
  err = runFrameLoop(h2, config);
  EXPECT_TRUE(base::Is(err, surfaceLost)) << err.Text();
  EXPECT_EQ(h2.iteration, 1);
}

// Offers frames on the bridge from a worker thread, as the video worker does, with the generation
// and source its token carries; records what each hand-off returned.
struct Producer {
  struct Offer {
    std::uint64_t generation;
    FeedConfig source;
    std::uint64_t index;
    uint32_t width, height, stride;
    std::optional<base::SteadyTime> soundDue = std::nullopt;
    std::int64_t fps = 0;  // the frame's rate, n/1; 0 leaves it unknown
  };

  Producer(std::shared_ptr<playback::VideoBridge> bridge, std::vector<Offer> offers)
      : thread([this, bridge, offers] {
          for (const Offer& o : offers) {
            base::Token tok =
                playback::withVideoSource(playback::withGeneration(base::Token(), o.generation), o.source);
            std::vector<uint8_t> bytes(size_t(o.height) * o.stride, 0x5a);
            playback::VideoFrame f;
            f.Index = o.index;
            f.Width = o.width;
            f.Height = o.height;
            f.Stride = o.stride;
            f.Payload = bytes;
            f.SoundDue = o.soundDue;
            f.FrameRateNumerator = o.fps;
            f.FrameRateDenominator = 1;
            results.push_back(bridge->ConsumeVideo(tok, f));
          }
          done = true;
        }) {}
  ~Producer() {
    if (thread.joinable()) thread.join();
  }
  std::vector<base::Error> Join() {
    thread.join();
    return results;
  }

  std::vector<base::Error> results;
  std::atomic<bool> done{false};  // every offer was taken and completed
  std::thread thread;
};

TEST_F(FrameLoopTest, AMinimizedWindowSleepsOutItsSlotAndLetsItsFramesGoUnshown) {
  host.script = [this](int it) {
    clock.Advance(4ms);  // each iteration's event handling takes 4 ms of the slot
    if (it == 1) return std::vector<sdl::Event>{event(sdl::kEventWindowResized)};
    if (it == 6) return std::vector<sdl::Event>{quitEvent()};
    return std::vector<sdl::Event>{};
  };
  host.rebuildResult = [](int it) { return it < 5 ? renderer::ErrWindowMinimized : base::Error{}; };
  // The worker goes on offering frames while the window is minimized: each is taken and let go
  // (a worker held in its bridge would stop its feed, and a synchronized group's sound with it).
  const FeedConfig v{"/dev/shm/mxl", "v", true};
  planVideo(v);
  Producer producer(config.Bridge,
                    {{1, v, 7, 6, 2, 16}, {1, v, 8, 6, 2, 16}, {1, v, 9, 6, 2, 16}, {1, v, 10, 6, 2, 16}});
  config.BridgeWait = 500ms;  // each minimized turn takes one as soon as it comes
  EXPECT_FALSE(run());
  const std::vector<base::Error> results = producer.Join();
  ASSERT_EQ(results.size(), 4u);
  for (const base::Error& r : results) EXPECT_FALSE(r) << "every hand-off completed without error";
  for (int it : {1, 2, 3, 4}) {
    EXPECT_THAT(host.CallsOf(it),
                ElementsAre("rebuild", fmt::format("sleep {}", (16'666'666ns - 4ms).count())))
        << "iteration " << it << ": nothing staged or drawn";
  }
  // The feed played on: shown again at once, with what was staged last until its next frame.
  EXPECT_THAT(host.CallsOf(5), ElementsAre("rebuild", "draw 1x1/16 video"));
  ASSERT_FALSE(host.figures.empty());
  EXPECT_EQ(host.figures.back().skippedTotal, 4u) << "counted as skipped";
  EXPECT_EQ(host.figures.back().droppedTotal, 0u) << "not as dropped";
}

TEST_F(FrameLoopTest, FramesOfThePlannedFeedAreShownCountedAndReportedOncePerSecond) {
  const FeedConfig v{"/dev/shm/mxl", "v", true};
  planVideo(v);
  config.BridgeWait = 5s;  // every iteration waits for its frame: one frame per iteration
  host.drawCost = 250ms;
  const int frames = 6;
  host.script = [](int it) {
    return it == frames + 1 ? std::vector<sdl::Event>{quitEvent()} : std::vector<sdl::Event>{};
  };
  Producer p(config.Bridge, {{1, v, 10, 12, 4, 32},
                             {1, v, 11, 12, 4, 32},
                             {1, v, 14, 12, 4, 32},
                             {1, v, 15, 12, 4, 32},
                             {1, v, 20, 12, 4, 32},
                             {2, v, 3, 12, 4, 32}});
  EXPECT_FALSE(run());
  for (const base::Error& e : p.Join()) EXPECT_FALSE(e) << e.Text();
  for (int it = 1; it <= frames; ++it) {
    EXPECT_THAT(host.CallsOf(it), ElementsAre("stage 12x4/32 128B", "draw 12x4/32 video")) << it;
  }
  // Draws advance the clock 250 ms: the 4th frame (at 0.75 s) is still in the first window, the
  // 5th arrives at 1 s.
  ASSERT_EQ(host.statistics.size(), 1u);
  EXPECT_EQ(host.statistics[0], "fps=5.0 dropped=6 idx=20 frameTime=0.00ms\n");
  ASSERT_EQ(host.figures.size(), size_t(frames));
  EXPECT_EQ(host.figures[2].droppedTotal, 2u);
  EXPECT_EQ(host.figures[5].droppedTotal, 6u) << "a new generation restarts the tracker without counting";
  EXPECT_DOUBLE_EQ(host.figures[5].displayedFPS, 5.0);
  EXPECT_EQ(host.figures[1].renderLoopTime, 250ms) << "the last iteration, up to the end of DrawFrame";
  EXPECT_EQ(host.overlayElapsed[1], 250ms);
}

// A synchronized frame is staged at once (its worker is let go) and drawn when its sound is due,
// less the time a draw takes; frames without a known sound, or whose sound is due already, are
// drawn at once; a sound far off holds the picture no longer than the bound, and at 50 fps no
// longer than leaves the loop back at the bridge when the next frame comes.
TEST_F(FrameLoopTest, ASynchronizedFrameIsHeldBackUntilItsSoundIsDueLessTheDraw) {
  const FeedConfig v{"/dev/shm/mxl", "v", true};
  planVideo(v);
  config.BridgeWait = 5s;
  host.drawCost = 10ms;
  host.presentTime = 5ms;  // each frame reaches the screen 15 ms after its draw began
  const base::SteadyTime t0 = clock.Monotonic();
  host.script = [](int it) {
    return it == 6 ? std::vector<sdl::Event>{quitEvent()} : std::vector<sdl::Event>{};
  };
  // The draws move the clock 10 ms each: frame k is drawn at t0 + 10 ms × (k − 1).
  Producer p(config.Bridge, {{1, v, 1, 12, 4, 32, t0 + 50ms, 1},
                             {1, v, 2, 12, 4, 32, std::nullopt, 1},
                             {1, v, 3, 12, 4, 32, t0 + 900ms, 1},
                             {1, v, 4, 12, 4, 32, t0, 1},
                             {1, v, 5, 12, 4, 32, t0 + 900ms, 50}});
  EXPECT_FALSE(run());
  for (const base::Error& e : p.Join()) EXPECT_FALSE(e) << e.Text();
  EXPECT_THAT(host.CallsOf(1), ElementsAre("stage 12x4/32 128B", "sleep 50000000", "draw 12x4/32 video"))
      << "no draw measured yet: the whole 50 ms";
  EXPECT_THAT(host.CallsOf(2), ElementsAre("stage 12x4/32 128B", "draw 12x4/32 video"));
  EXPECT_THAT(host.CallsOf(3),
              ElementsAre("stage 12x4/32 128B", fmt::format("sleep {}", kMaxPictureHold.count()),
                          "draw 12x4/32 video"));
  EXPECT_THAT(host.CallsOf(4), ElementsAre("stage 12x4/32 128B", "draw 12x4/32 video")) << "its sound is due";
  EXPECT_THAT(host.CallsOf(5), ElementsAre("stage 12x4/32 128B", "sleep 6000000", "draw 12x4/32 video"))
      << "20 ms period less the loop's 10 ms draw and the 4 ms margin; the present runs apart";
}

TEST_F(FrameLoopTest, FramesOfAnotherFeedAreStagedButHiddenAndStoppingHidesAtOnce) {
  const FeedConfig v{"/dev/shm/mxl", "v", true};
  const FeedConfig old{"/dev/shm/mxl", "old", true};
  planVideo(v);
  config.BridgeWait = 5s;
  host.script = [&](int it) {
    if (it == 3) {
      config.BridgeWait = 1ms;                         // no more frames come
      planVideo(FeedConfig{v.Domain, v.UUID, false});  // the user stopped the video feed
    }
    return it == 4 ? std::vector<sdl::Event>{quitEvent()} : std::vector<sdl::Event>{};
  };
  Producer p(config.Bridge, {{1, old, 1, 12, 4, 32}, {1, v, 2, 6, 2, 16}});
  EXPECT_FALSE(run());
  p.Join();
  EXPECT_THAT(host.CallsOf(1), ElementsAre("stage 12x4/32 128B", "draw 12x4/32 no video"));
  EXPECT_THAT(host.CallsOf(2), ElementsAre("stage 6x2/16 32B", "draw 6x2/16 video"));
  EXPECT_THAT(host.CallsOf(3), ElementsAre("draw 6x2/16 no video"));
}

TEST_F(FrameLoopTest, AFrameThatFailsToStageFailsItsHandOffAndThePreviousFrameStaysUp) {
  const FeedConfig v{"/dev/shm/mxl", "v", true};
  planVideo(v);
  config.BridgeWait = 5s;
  const base::Error shortPayload = base::NewError("invalid video frame: payload=100 required=3584");
  host.stageResult = [&](uint32_t w, uint32_t, uint32_t) { return w == 640 ? shortPayload : base::Error{}; };
  host.script = [](int it) {
    return it == 4 ? std::vector<sdl::Event>{quitEvent()} : std::vector<sdl::Event>{};
  };
  Producer p(config.Bridge, {{1, v, 1, 12, 4, 32}, {1, v, 2, 640, 2, 1792}, {1, v, 4, 12, 4, 32}});
  EXPECT_FALSE(run());
  std::vector<base::Error> results = p.Join();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_FALSE(results[0]);
  EXPECT_TRUE(base::Is(results[1], shortPayload)) << "the worker learns of it through the completion";
  EXPECT_FALSE(results[2]);
  EXPECT_THAT(host.CallsOf(2), ElementsAre("stage 640x2/1792 3584B"))
      << "nothing changed: the previously staged frame stays on screen";
  EXPECT_THAT(host.CallsOf(3), ElementsAre("stage 12x4/32 128B", "draw 12x4/32 video"));
  EXPECT_EQ(host.figures[2].droppedTotal, 2u) << "index 1 to 4: the frame that did not stage is missed too";
}

TEST_F(FrameLoopTest, WithoutFramesThePlaceholderStaysHiddenAndNoLineIsWritten) {
  planVideo(FeedConfig{"/d", "v", true});
  host.drawCost = 400ms;
  host.script = movingMouseUntil(8);
  EXPECT_FALSE(run());
  EXPECT_EQ(host.drawVideo, std::vector<bool>(7, false));
  EXPECT_TRUE(host.statistics.empty());
  EXPECT_DOUBLE_EQ(host.figures.back().displayedFPS, 0.0);
}

TEST_F(FrameLoopTest, ALostFeedKeepsItsLineComingWithFpsZeroWhileAVideoFeedIsConfigured) {
  const FeedConfig v{"/dev/shm/mxl", "v", true};
  planVideo(v);
  session->Desired.Video = v;
  config.BridgeWait = 5s;
  host.drawCost = 300ms;
  // Two frames, then the writer is gone: the bridge stays empty from iteration 3 on. The mouse
  // moves on every turn, so every turn draws.
  host.script = [&, moving = movingMouseUntil(14)](int it) {
    if (it == 3) config.BridgeWait = 1ms;
    return moving(it);
  };
  Producer p(config.Bridge, {{1, v, 7, 12, 4, 32}, {1, v, 8, 12, 4, 32}});
  EXPECT_FALSE(run());
  p.Join();
  // Iteration n starts at (n-1) x 300 ms: windows complete at 1.2 s (2 frames), 2.4 s and 3.6 s (none).
  EXPECT_THAT(host.statistics, ElementsAre("fps=1.7 dropped=0 idx=8 frameTime=0.00ms\n",
                                           "fps=0.0 dropped=0 idx=8 frameTime=0.00ms\n",
                                           "fps=0.0 dropped=0 idx=8 frameTime=0.00ms\n"));
  EXPECT_DOUBLE_EQ(host.figures.back().displayedFPS, 0.0);
  ASSERT_TRUE(host.figures[1].sinceShownFrame);
  EXPECT_EQ(*host.figures[1].sinceShownFrame, 0ns) << "taken in this iteration";
  ASSERT_TRUE(host.figures[4].sinceShownFrame);
  EXPECT_EQ(*host.figures[4].sinceShownFrame, 900ms) << "three draws since the last frame";

  // Without a configured video feed nothing is written while no frames come.
  FakeHost idle(clock);
  session->Desired.Video = {};
  idle.drawCost = 400ms;
  idle.script = movingMouseUntil(8);
  EXPECT_FALSE(runFrameLoop(idle, config));
  EXPECT_TRUE(idle.statistics.empty());
  EXPECT_FALSE(idle.figures.back().sinceShownFrame) << "no frame is shown";
}

TEST_F(FrameLoopTest, AGapAcrossAReconnectIsAnOutageNotDrops) {
  const FeedConfig v{"/dev/shm/mxl", "v", true};
  planVideo(v);
  config.BridgeWait = 5s;
  host.drawCost = 40ms;
  std::int64_t attempt = 1;
  config.Statuses = [&] {
    playback::PlaybackStatusSnapshot s;
    s.Generation = 1;
    s.HasVideo = true;
    s.Video.State = playback::StatePlaying;
    s.Video.Attempt = attempt;
    return s;
  };
  host.script = [&](int it) {
    if (it == 3) attempt = 2;  // the worker reconnected between the second and third frame
    return it == 5 ? std::vector<sdl::Event>{quitEvent()} : std::vector<sdl::Event>{};
  };
  Producer p(config.Bridge,
             {{1, v, 10, 12, 4, 32}, {1, v, 12, 12, 4, 32}, {1, v, 500, 12, 4, 32}, {1, v, 502, 12, 4, 32}});
  EXPECT_FALSE(run());
  p.Join();
  ASSERT_EQ(host.figures.size(), 4u);
  EXPECT_EQ(host.figures[1].droppedTotal, 1u);
  EXPECT_EQ(host.figures[2].droppedTotal, 1u) << "487 frames of the outage are not counted as dropped";
  EXPECT_EQ(host.figures[2].outages, 1u);
  EXPECT_EQ(host.figures[2].outageTime, 40ms);
  EXPECT_EQ(host.figures[3].droppedTotal, 2u) << "the new run counts its own";
}

TEST_F(FrameLoopTest, ACancelledRootTokenIsNoFrameNotAnError) {
  auto [root, cancel] = base::WithCancel(base::Token());
  cancel();
  config.Root = root;
  host.script = movingMouseUntil(3);
  EXPECT_FALSE(run());
  EXPECT_EQ(host.drawVideo.size(), 2u);
}

}  // namespace
}  // namespace lumetta::app

namespace lumetta::app {
namespace {

// Turns in which nothing changes: the overlay's output stays the same and no event comes.
class IdleFrameLoopTest : public FrameLoopTest {
 protected:
  IdleFrameLoopTest() {
    host.overlayFingerprint = [](int) { return uint64_t{42}; };
  }
  // The iterations that drew.
  std::vector<int> drawingIterations() const {
    std::vector<int> out;
    for (int it = 1; it <= host.iteration; ++it) {
      for (const std::string& c : host.CallsOf(it)) {
        if (c.starts_with("draw ")) out.push_back(it);
      }
    }
    return out;
  }
};

TEST_F(IdleFrameLoopTest, NothingChangingDrawsOnlyTheFirstPictureAndTheRefresh) {
  host.script = [this](int it) {
    clock.Advance(50ms);  // each turn takes 50 ms
    return it == 150 ? std::vector<sdl::Event>{quitEvent()} : std::vector<sdl::Event>{};
  };
  EXPECT_FALSE(run());
  // Turn 1 draws the first picture at 50 ms; the refresh is due five seconds after each draw.
  static_assert(kRedrawRefresh == 5s);
  EXPECT_THAT(drawingIterations(), ElementsAre(1, 101));
  EXPECT_EQ(host.overlayFlags.size(), 149u) << "the overlay is still built every turn";
}

TEST_F(IdleFrameLoopTest, AnEventOrAChangedOverlayRedrawsWhileIdle) {
  host.overlayFingerprint = [](int it) { return it >= 20 ? uint64_t{7} : uint64_t{42}; };
  host.script = [this](int it) {
    clock.Advance(10ms);
    if (it == 10) return std::vector<sdl::Event>{event(0x400)};  // the mouse moved
    if (it == 30) return std::vector<sdl::Event>{quitEvent()};
    return std::vector<sdl::Event>{};
  };
  EXPECT_FALSE(run());
  // The overlay changed at turn 20, 100 ms after the event's draw: drawn at once, and only once.
  EXPECT_THAT(drawingIterations(), ElementsAre(1, 10, 20));

  FakeHost h(clock);
  h.overlayFingerprint = [](int it) { return uint64_t(it); };  // e.g. figures ticking on every turn
  h.script = [this](int it) {
    clock.Advance(10ms);
    return it == 12 ? std::vector<sdl::Event>{quitEvent()} : std::vector<sdl::Event>{};
  };
  EXPECT_FALSE(runFrameLoop(h, config));
  std::vector<int> drew;
  for (int it = 1; it <= h.iteration; ++it) {
    if (!h.CallsOf(it).empty()) drew.push_back(it);
  }
  EXPECT_THAT(drew, ElementsAre(1, 6, 11)) << "an overlay changing on every turn is drawn every 50 ms";
}

TEST_F(IdleFrameLoopTest, AFrameAfterAnIdleSecondIsDrawnInItsTurn) {
  const FeedConfig v{"/dev/shm/mxl", "v", true};
  planVideo(v);
  int frameTurn = 0;
  host.script = [&](int it) {
    clock.Advance(10ms);
    if (it == 120) config.BridgeWait = 5s;  // from here the loop waits for the producer's frame
    if (it == 121) config.BridgeWait = 1ms;
    return it == 125 ? std::vector<sdl::Event>{quitEvent()} : std::vector<sdl::Event>{};
  };
  host.stageResult = [&](uint32_t, uint32_t, uint32_t) {
    frameTurn = host.iteration;
    return base::Error{};
  };
  std::thread producer;
  host.overlayFingerprint = [&](int it) {
    if (it == 119) {
      producer = std::thread([this, v] {
        base::Token tok = playback::withVideoSource(playback::withGeneration(base::Token(), 1), v);
        std::vector<uint8_t> bytes(32, 0x5a);
        playback::VideoFrame f;
        f.Index = 1;
        f.Width = 6;
        f.Height = 2;
        f.Stride = 16;
        f.Payload = bytes;
        EXPECT_FALSE(config.Bridge->ConsumeVideo(tok, f));
      });
    }
    return uint64_t{42};
  };
  EXPECT_FALSE(run());
  producer.join();
  ASSERT_EQ(frameTurn, 120);
  EXPECT_THAT(host.CallsOf(120), ElementsAre("stage 6x2/16 32B", "draw 6x2/16 video"));
  EXPECT_THAT(drawingIterations(), ElementsAre(1, 120)) << "nothing between the first picture and the frame";
  EXPECT_EQ(host.figures.back().renderLoopTime, 10ms) << "the last turn that drew";
}

TEST_F(IdleFrameLoopTest, HidingTheVideoRedrawsWithoutAFrame) {
  const FeedConfig v{"/dev/shm/mxl", "v", true};
  planVideo(v);
  config.BridgeWait = 5s;
  host.script = [&](int it) {
    clock.Advance(10ms);
    if (it == 2) config.BridgeWait = 1ms;
    if (it == 5) planVideo(FeedConfig{v.Domain, v.UUID, false});  // the user stopped the feed
    return it == 8 ? std::vector<sdl::Event>{quitEvent()} : std::vector<sdl::Event>{};
  };
  Producer p(config.Bridge, {{1, v, 1, 6, 2, 16}});
  EXPECT_FALSE(run());
  p.Join();
  EXPECT_THAT(drawingIterations(), ElementsAre(1, 5));
  EXPECT_THAT(host.CallsOf(5), ElementsAre("draw 6x2/16 no video"));
}

TEST_F(IdleFrameLoopTest, ADrawThatDidNotReachTheScreenIsOwed) {
  host.script = [this](int it) {
    clock.Advance(10ms);
    if (it == 3) return std::vector<sdl::Event>{event(0x400)};
    return it == 8 ? std::vector<sdl::Event>{quitEvent()} : std::vector<sdl::Event>{};
  };
  host.drawResult = [](int it) { return it == 3 ? renderer::ErrSwapchainOutOfDate : base::Error{}; };
  EXPECT_FALSE(run());
  EXPECT_THAT(host.CallsOf(3), ElementsAre("draw 1x1/16 no video", "rebuild"));
  EXPECT_THAT(drawingIterations(), ElementsAre(1, 3, 4)) << "the rebuilt swapchain is drawn next turn";
}

}  // namespace
}  // namespace lumetta::app

namespace lumetta::app {
namespace {

// A grid of three tiles over fake bridges: tile 2's writer has stalled (it never offers a frame).
class GridFrameLoopTest : public FrameLoopTest {
 protected:
  GridFrameLoopTest() {
    planVideo(v1);
    session->Desired.Video = v1;
    session->Desired.Tiles = {v2, v3};
    session->Plan.Tiles = {v2, v3};
    config.MoreTiles = {{playback::NewVideoBridge(), {}}, {playback::NewVideoBridge(), {}}};
    // A loop that waited for every tile would wait here for ever on tile 2.
    config.BridgeWait = std::chrono::hours(1);
    host.drawCost = 250ms;
  }

  // Quits once `frames` frames were staged in all.
  void quitAfterStaging(std::size_t frames) {
    host.script = [this, frames](int) {
      return host.stagedAt.size() >= frames ? std::vector<sdl::Event>{quitEvent()}
                                            : std::vector<sdl::Event>{};
    };
  }

  static std::vector<Producer::Offer> offers(const FeedConfig& source, uint32_t width, int count) {
    std::vector<Producer::Offer> o;
    for (int i = 0; i < count; ++i) o.push_back({1, source, std::uint64_t(100 + i), width, 4, 32});
    return o;
  }

  std::vector<std::string> linesOf(int tile) const {
    std::vector<std::string> out;
    for (const std::string& l : host.statistics) {
      if (l.starts_with(fmt::format("tile={} ", tile))) out.push_back(l);
    }
    return out;
  }

  const FeedConfig v1{"/dev/shm/mxl", "v1", true};
  const FeedConfig v2{"/dev/shm/mxl", "v2", true};
  const FeedConfig v3{"/dev/shm/other", "v3", true};
};

TEST_F(GridFrameLoopTest, AStalledTileHoldsNobodyUpAndKeepsItsLineWithFpsZero) {
  const int frames = 8;
  quitAfterStaging(2 * frames);
  Producer p1(config.Bridge, offers(v1, 12, frames));
  Producer p3(config.MoreTiles[1].Bridge, offers(v3, 24, frames));
  EXPECT_FALSE(run());
  for (const base::Error& e : p1.Join()) EXPECT_FALSE(e) << e.Text();
  for (const base::Error& e : p3.Join()) EXPECT_FALSE(e) << e.Text();

  // Every frame of tiles 1 and 3 was staged, each in its own tile, for its cell of the 2x2 grid.
  std::size_t staged1 = 0, staged3 = 0;
  for (const auto& [tile, picture] : host.stagedAt) {
    ASSERT_NE(tile, 1u) << "tile 2 never offered a frame";
    if (tile == 0) {
      ++staged1;
      EXPECT_EQ(picture, (PixelRect{0, 110, 960, 320})) << "12x4 in 960x540: as wide as the cell";
    } else {
      ++staged3;
      EXPECT_EQ(picture, (PixelRect{0, 540 + 190, 960, 160})) << "24x4 in tile 3's cell";
    }
  }
  EXPECT_EQ(staged1, size_t(frames));
  EXPECT_EQ(staged3, size_t(frames));

  // Each draw lists the three tiles in their cells; tile 2 has shown nothing and is not shown as video.
  ASSERT_FALSE(host.drawn.empty());
  const std::vector<TileDraw>& last = host.drawn.back();
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last[0].Place.Cell, (PixelRect{0, 0, 960, 540}));
  EXPECT_EQ(last[1].Place.Cell, (PixelRect{960, 0, 960, 540}));
  EXPECT_EQ(last[2].Place.Cell, (PixelRect{0, 540, 960, 540}));
  EXPECT_TRUE(last[0].ShowVideo);
  EXPECT_FALSE(last[1].ShowVideo);
  EXPECT_TRUE(last[2].ShowVideo);
  EXPECT_EQ(last[2].Staged, (StagedGeometry{24, 4, 32}));

  // Each tile writes its own lines; the stalled one says fps=0.0, and no line goes without a tile.
  const std::vector<std::string> lost = linesOf(2);
  ASSERT_FALSE(lost.empty());
  for (const std::string& l : lost)
    EXPECT_THAT(l, ::testing::StartsWith("tile=2 fps=0.0 dropped=0 idx=0 ")) << l;
  EXPECT_FALSE(linesOf(1).empty());
  EXPECT_FALSE(linesOf(3).empty());
  EXPECT_EQ(linesOf(1).size() + lost.size() + linesOf(3).size(), host.statistics.size());
  for (const std::string& l : linesOf(3)) EXPECT_THAT(l, ::testing::StartsWith("tile=3 fps=")) << l;
}

TEST_F(GridFrameLoopTest, AFrameThatFailsToStageFailsOnlyItsOwnTile) {
  const int frames = 4;
  quitAfterStaging(2 * frames);
  const base::Error truncated = base::NewError("flow file truncated");
  host.tileStageResult = [&](std::size_t tile, uint32_t, uint32_t, uint32_t) {
    return tile == 2 ? truncated : base::Error{};
  };
  Producer p1(config.Bridge, offers(v1, 12, frames));
  Producer p3(config.MoreTiles[1].Bridge, offers(v3, 24, frames));
  EXPECT_FALSE(run());
  for (const base::Error& e : p1.Join()) EXPECT_FALSE(e) << e.Text();
  for (const base::Error& e : p3.Join()) EXPECT_TRUE(e.SameAs(truncated)) << e.Text();
  const std::vector<TileDraw>& last = host.drawn.back();
  EXPECT_TRUE(last[0].ShowVideo);
  EXPECT_EQ(last[0].Staged, (StagedGeometry{12, 4, 32}));
  EXPECT_FALSE(last[2].ShowVideo) << "nothing of tile 3 was staged";
  EXPECT_EQ(last[2].Staged, config.Placeholder);
}

TEST_F(GridFrameLoopTest, ATileThatLeavesTheGridLetsGoOfItsStagingAndTheGridFollowsTheCount) {
  config.BridgeWait = 1ms;
  host.script = [&, moving = movingMouseUntil(5)](int it) {
    if (it == 3) session->Desired.Tiles = {v2};  // tile 3 removed
    return moving(it);
  };
  EXPECT_FALSE(run());
  // Turn 3 reads the changed session; turn 4 takes frames for two tiles.
  EXPECT_THAT(host.CallsOf(4), ::testing::Contains("drop tile=3"));
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "drop tile=3"), 1);
  EXPECT_EQ(host.drawn.front().size(), 3u);
  ASSERT_EQ(host.drawn.back().size(), 2u);
  EXPECT_EQ(host.drawn.back()[1].Place.Cell, (PixelRect{960, 0, 960, 1080})) << "two tiles: 2x1";
}

// Which tile each overlay frame was told is heard, and which tiles each draw showed.
std::vector<std::size_t> heardPerTurn(const FakeHost& h) {
  std::vector<std::size_t> out;
  for (const auto& tiles : h.tileFigures) {
    for (const TileFigures& t : tiles) {
      if (t.Heard) out.push_back(t.Tile);
    }
  }
  return out;
}
std::vector<std::size_t> shownPerDraw(const std::vector<TileDraw>& draw) {
  std::vector<std::size_t> out;
  for (const TileDraw& t : draw) {
    if (t.Place.Shown) out.push_back(t.Tile);
  }
  return out;
}

TEST_F(GridFrameLoopTest, KeysAndClicksChooseTheHeardTileEnterAndDoubleClickShowItAloneEscGoesBack) {
  config.BridgeWait = 1ms;
  host.wantKeyboard = false;
  host.script = [](int it) -> std::vector<sdl::Event> {
    switch (it) {
      case 2:
        return {keyDown(sdl::kKey0 + 3)};  // tile 3
      case 3:
        return {keyDown(sdl::kKey0 + 9)};  // no tile 9: nothing changes
      case 4:
        return {keyDown(sdl::kKeyReturn)};  // tile 3 alone
      case 5:
        return {keyDown(sdl::kKey0 + 2)};  // the full view follows the choice
      case 6:
        return {keyDown(sdl::kKeyEscape)};  // back to the grid, not a quit
      case 7:
        return {click(1000, 100)};  // tile 2's cell (960.., 0..)
      case 8:
        return {click(100, 700, 2)};  // double click on tile 3: alone
      case 9:
        return {click(100, 700, 2)};  // and back
      case 10:
        return {keyDown(sdl::kKeyEscape)};  // quits from the grid
      default:
        return {event(0x400)};
    }
  };
  EXPECT_FALSE(run());
  EXPECT_EQ(host.iteration, 10) << "the last Esc quit";
  EXPECT_EQ(heardPerTurn(host), (std::vector<std::size_t>{0, 2, 2, 2, 1, 1, 1, 2, 2}));
  ASSERT_EQ(host.drawn.size(), 9u);
  const std::vector<std::vector<std::size_t>> shown = {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {2},      {1},
                                                       {0, 1, 2}, {0, 1, 2}, {2},       {0, 1, 2}};
  for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shownPerDraw(host.drawn[i]), shown[i]) << i;
  EXPECT_EQ(host.drawn[3][2].Place.Cell, (PixelRect{0, 0, 1920, 1080})) << "alone, it fills the window";
}

TEST_F(GridFrameLoopTest, TheSettingsPanelChoosesTheHeardTileAsAKeyWould) {
  config.BridgeWait = 1ms;
  host.wantKeyboard = false;
  host.script = [](int it) -> std::vector<sdl::Event> {
    if (it == 4) return {keyDown(sdl::kKeyReturn)};  // the heard tile alone
    if (it == 7) return {quitEvent()};
    return {event(0x400)};
  };
  host.onOverlay = [](int it, OverlayWindowFlags& flags) {
    if (it == 2) flags.hearTile = 2;  // tile 3
    if (it == 3) flags.hearTile = 7;  // no such tile: nothing changes
    if (it == 5) flags.hearTile = 1;  // the full view follows the choice
  };
  EXPECT_FALSE(run());
  EXPECT_EQ(heardPerTurn(host), (std::vector<std::size_t>{0, 0, 2, 2, 2, 1}));
  for (const OverlayWindowFlags& f : host.overlayFlags) EXPECT_FALSE(f.hearTile) << "each choice taken once";
  std::vector<std::vector<std::size_t>> shown;
  for (const auto& d : host.drawn) shown.push_back(shownPerDraw(d));
  EXPECT_EQ(shown, (std::vector<std::vector<std::size_t>>{{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {2}, {1}, {1}}));
}

TEST_F(GridFrameLoopTest, ATileHiddenByAnothersFullViewIsTakenButNotStaged) {
  const int frames = 6;
  config.BridgeWait = 50ms;  // bounds the turns once the producers are done
  Producer p1(config.Bridge, offers(v1, 12, frames));
  Producer p3(config.MoreTiles[1].Bridge, offers(v3, 24, frames));
  host.script = [&](int it) -> std::vector<sdl::Event> {
    if (it == 2) return {keyDown(sdl::kKeyReturn)};  // tile 1 alone from the second turn on
    if (p1.done && p3.done) return {quitEvent()};
    return {event(0x400)};
  };
  EXPECT_FALSE(run());
  for (const base::Error& e : p1.Join()) EXPECT_FALSE(e) << e.Text();
  for (const base::Error& e : p3.Join()) EXPECT_FALSE(e) << e.Text() << ": tile 3's frames are completed";
  std::size_t fullView = 0;
  for (int it = 2; it <= host.iteration; ++it) {
    for (const std::string& c : host.CallsOf(it)) {
      EXPECT_FALSE(c.starts_with("stage tile=3")) << "turn " << it << ": " << c;
      if (c.starts_with("stage 12x4")) ++fullView;
    }
  }
  EXPECT_GE(fullView, 1u) << "tile 1 is staged while it fills the window";
  EXPECT_EQ(host.stagedAt.back(), (std::pair<std::size_t, PixelRect>{0, {0, 220, 1920, 640}}))
      << "12x4 filling the window";
  EXPECT_FALSE(linesOf(3).empty()) << "the hidden tile's feed still reports";
}

TEST_F(GridFrameLoopTest, OneTurnTakesEveryPlayingTilesFrameSoTheGridIsDrawnOnceForThem) {
  session->Desired.Tiles = {v2};
  session->Plan.Tiles = {v2};
  config.GridGrace = std::chrono::hours(1);  // long enough for any machine: the turn waits for tile 2
  quitAfterStaging(2);
  Producer p1(config.Bridge, offers(v1, 12, 1));
  Producer p2(config.MoreTiles[0].Bridge, offers(v2, 24, 1));
  EXPECT_FALSE(run());
  p1.Join();
  p2.Join();
  ASSERT_EQ(host.drawn.size(), 1u) << "both frames in one draw";
  EXPECT_TRUE(host.drawn[0][0].ShowVideo);
  EXPECT_TRUE(host.drawn[0][1].ShowVideo);
}

TEST_F(GridFrameLoopTest, ATileThatIsNotMeantToPlayIsNotWaitedFor) {
  session->Desired.Tiles = {v2};
  session->Plan.Tiles = {playback::stoppedFeed(v2)};
  config.GridGrace = std::chrono::hours(1);  // waiting for tile 2 would never end
  quitAfterStaging(1);
  Producer p1(config.Bridge, offers(v1, 12, 1));
  EXPECT_FALSE(run());
  p1.Join();
  EXPECT_EQ(host.stagedAt.size(), 1u);
}

TEST_F(GridFrameLoopTest, OneTileWritesTheLineWithoutATileAndALayoutFixesTheGrid) {
  // The session's tile list says how many play: without further tiles the window is one flow's.
  session->Desired.Tiles.clear();
  session->Plan.Tiles.clear();
  config.BridgeWait = 1ms;
  host.script = movingMouseUntil(7);
  Producer p1(config.Bridge, offers(v1, 12, 1));
  EXPECT_FALSE(run());
  p1.Join();
  ASSERT_FALSE(host.statistics.empty());
  for (const std::string& l : host.statistics) EXPECT_THAT(l, ::testing::StartsWith("fps=")) << l;
  ASSERT_EQ(host.drawn.back().size(), 1u);
  EXPECT_EQ(host.drawn.back()[0].Place.Cell, (PixelRect{0, 0, 1920, 1080}));

  FakeHost fixed(clock);
  session->Desired.Tiles = {v2};
  session->Plan.Tiles = {v2};
  config.FixedGrid = [] { return std::optional<TileGrid>{TileGrid{1, 2}}; };
  fixed.script = movingMouseUntil(3);
  EXPECT_FALSE(runFrameLoop(fixed, config));
  ASSERT_EQ(fixed.drawn.back().size(), 2u);
  EXPECT_EQ(fixed.drawn.back()[1].Place.Cell, (PixelRect{0, 540, 1920, 540}));
}

TEST_F(GridFrameLoopTest, ALayoutChosenWhileRunningTakesEffectAtTheNextDraw) {
  session->Desired.Tiles = {v2};
  session->Plan.Tiles = {v2};
  std::optional<TileGrid> chosen;
  config.FixedGrid = [&] { return chosen; };
  config.BridgeWait = 1ms;
  host.script = [&, moving = movingMouseUntil(6)](int iteration) {
    if (iteration == 3) chosen = TileGrid{1, 2};  // as the panel's Apply would
    return moving(iteration);
  };
  EXPECT_FALSE(run());
  ASSERT_GE(host.drawn.size(), 2u);
  ASSERT_EQ(host.drawn.front().size(), 2u);
  EXPECT_EQ(host.drawn.front()[1].Place.Cell, (PixelRect{960, 0, 960, 1080})) << "automatic: 2x1";
  ASSERT_EQ(host.drawn.back().size(), 2u);
  EXPECT_EQ(host.drawn.back()[1].Place.Cell, (PixelRect{0, 540, 1920, 540}));
}

TEST_F(GridFrameLoopTest, ALayoutTooSmallForTheTilesPlayingGivesWayToTheCountsGrid) {
  // A playlist entry may bring more tiles than the layout set before has cells: none is hidden.
  session->Desired.Tiles = {v2};
  session->Plan.Tiles = {v2};
  config.FixedGrid = [] { return std::optional<TileGrid>{TileGrid{1, 1}}; };
  config.BridgeWait = 1ms;
  host.script = movingMouseUntil(3);
  EXPECT_FALSE(run());
  ASSERT_FALSE(host.drawn.empty());
  ASSERT_EQ(host.drawn.back().size(), 2u);
  EXPECT_TRUE(host.drawn.back()[1].Place.Shown);
  EXPECT_EQ(host.drawn.back()[1].Place.Cell, (PixelRect{960, 0, 960, 1080})) << "the count's grid: 2x1";
}

TEST_F(GridFrameLoopTest, AClickOnAPanelAndTheKeysRightAfterItAreThePanelsEvenWhenThePointerJustArrived) {
  config.BridgeWait = 1ms;
  host.panel = PixelRect{0, 0, 864, 1080};  // the settings panel over tiles 1 and 3
  host.script = [](int it) -> std::vector<sdl::Event> {
    switch (it) {
      case 2:
        return {click(100, 700)};  // on the panel, over tile 3
      case 3:
        return {click(100, 700, 2)};  // a double click there shows no tile alone either
      case 4:
        return {click(1000, 100)};  // beside it: tile 2's cell
      case 5:  // a click into a panel's field and keys typed at once: the field's, not hot keys
        return {click(100, 100), keyDown(sdl::kKey0 + 3), keyDown(sdl::kKeyEscape)};
      case 6:
        return {keyDown(sdl::kKey0 + 3)};  // a key of its own picks tile 3
      case 7:
        return {keyDown(sdl::kKeyEscape)};
      default:
        return {event(0x400)};
    }
  };
  EXPECT_FALSE(run());
  EXPECT_EQ(host.iteration, 7) << "the Esc typed after the click did not quit";
  EXPECT_EQ(heardPerTurn(host), (std::vector<std::size_t>{0, 0, 0, 1, 1, 2}));
  for (const auto& draw : host.drawn) EXPECT_EQ(shownPerDraw(draw).size(), 3u) << "never one tile alone";
}

}  // namespace
}  // namespace lumetta::app
