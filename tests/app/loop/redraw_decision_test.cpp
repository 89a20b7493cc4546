// The redraw decision: which turns draw and present.
#include "app/loop/redraw_decision.hpp"

#include <gtest/gtest.h>

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;

// A staged frame, an event, a video visibility change or an owed draw causes a draw however recent
// the last one was. An overlay change alone has to wait for its interval, and with no change at
// all a draw still comes once the refresh time has passed.
TEST(RedrawDecision, DrawsOnlyWhenThePictureWouldChange) {
  struct Case {
    const char* name;
    RedrawInputs in;
    bool draw;
  };
  // The 8 ms lies below both time limits, so a case that leaves it alone tests its flag and not
  // the clock. The setter runs afterwards and can therefore replace it.
  auto with = [](auto set) {
    RedrawInputs in;
    in.sinceLastDraw = 8ms;
    set(in);
    return in;
  };
  // Both limits are inclusive: one nanosecond short gives no draw, the exact interval does.
  const Case cases[] = {
      {"nothing changed", with([](RedrawInputs&) {}), false},
      {"a frame was staged", with([](RedrawInputs& i) { i.frameStaged = true; }), true},
      {"a frame right after a draw",
       with([](RedrawInputs& i) { i.frameStaged = true, i.sinceLastDraw = 0ms; }), true},
      {"an input or window event", with([](RedrawInputs& i) { i.eventArrived = true; }), true},
      {"the video was hidden or shown", with([](RedrawInputs& i) { i.videoShownChanged = true; }), true},
      {"a draw is owed", with([](RedrawInputs& i) { i.drawOwed = true; }), true},
      {"the overlay changed too soon after a draw", with([](RedrawInputs& i) { i.overlayChanged = true; }),
       false},
      {"the overlay changed just before the interval",
       with([](RedrawInputs& i) { i.overlayChanged = true, i.sinceLastDraw = kOverlayRedrawInterval - 1ns; }),
       false},
      {"the overlay changed and the interval is over",
       with([](RedrawInputs& i) { i.overlayChanged = true, i.sinceLastDraw = kOverlayRedrawInterval; }),
       true},
      {"nothing changed for almost the refresh",
       with([](RedrawInputs& i) { i.sinceLastDraw = kRedrawRefresh - 1ns; }), false},
      {"the refresh is due", with([](RedrawInputs& i) { i.sinceLastDraw = kRedrawRefresh; }), true},
      {"long idle", with([](RedrawInputs& i) { i.sinceLastDraw = 1h; }), true},
  };
  for (const Case& c : cases) EXPECT_EQ(shouldRedraw(c.in), c.draw) << c.name;
}

TEST(RedrawDecision, TheOverlayIntervalIsShorterThanTheRefresh) {
  // Checked at compile time, because with the order reversed the refresh would fire first and the
  // overlay interval would decide nothing.
  static_assert(kOverlayRedrawInterval < kRedrawRefresh);
  // A changed overlay is never held back past one interval, whatever else holds.
  RedrawInputs in;
  in.overlayChanged = true;
  in.sinceLastDraw = kOverlayRedrawInterval;
  EXPECT_TRUE(shouldRedraw(in));
}

}  // namespace
}  // namespace lumetta::app
