/*
 * Causes that draw at once are tested first, then the two time limits, which both include their
 * bound.
 */
#include "app/loop/redraw_decision.hpp"

namespace lumetta::app {

bool shouldRedraw(const RedrawInputs& in) {
  if (in.frameStaged || in.eventArrived || in.videoShownChanged || in.drawOwed) return true;
  if (in.overlayChanged && in.sinceLastDraw >= kOverlayRedrawInterval) return true;
  return in.sinceLastDraw >= kRedrawRefresh;
}

}  // namespace lumetta::app
