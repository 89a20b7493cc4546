#pragma once
// Whether a loop turn draws and presents. Drawing is most of the loop's cost (on a CPU Vulkan
// driver every draw is a full-window rasterisation and a copy to the X server), so a turn draws only
// when the picture on screen would differ: a new frame, a window or input event, an overlay whose
// output changed, a draw still owed, or the rare safety refresh. Pure; the loop gathers the inputs.
#include "base/duration.hpp"

namespace lumetta::app {

// A turn in which nothing changed still draws once this long after the last draw: a safety net
// for a picture the window system lost without telling (an exposed window arrives as an event and
// changed figures change the overlay's fingerprint, so neither waits for this). Each draw of an
// unchanged picture costs a full-window pass on a CPU driver, so it is rare.
inline constexpr base::Duration kRedrawRefresh = std::chrono::seconds(5);
// An overlay whose output changed without a frame or an event (figures ticking, a caret blinking,
// a hover settling) is drawn at most this often: with the statistics window open its figures
// change on nearly every turn, and following each change would draw far more often than frames.
inline constexpr base::Duration kOverlayRedrawInterval = std::chrono::milliseconds(50);

struct RedrawInputs {
  bool frameStaged = false;        // a frame was staged in this turn
  bool eventArrived = false;       // a window or input event was drained in this turn
  bool videoShownChanged = false;  // the show-video flag differs from the last draw's
  bool overlayChanged = false;     // the overlay's output differs from the last draw's
  bool drawOwed = false;           // nothing drawn yet, or the last draw or rebuild did not reach the screen
  base::Duration sinceLastDraw{0};
};

bool shouldRedraw(const RedrawInputs& in);

}  // namespace lumetta::app
