#pragma once
// The picture's signal state in the overlay: the inputs of the no-signal decision gathered from one
// overlay frame's snapshots, the slate drawn over a picture that is not live, and the colours every
// panel uses for feed states.
#include <cstdint>
#include <optional>

#include <imgui.h>

#include "app/overlay/signal_state.hpp"
#include "app/overlay/stats_window.hpp"

namespace lumetta::app {

// The picture's feed is the desired video feed; its status is the sync unit's while the plan plays
// the synchronized group, else the video unit's.
SignalInputs signalInputs(const OverlaySnapshots& snapshots, const FrameLoopFigures& figures);

ImVec4 severityColour(SignalSeverity severity);

// Dims the whole window and writes "NO SIGNAL" and the detail in the middle of the part right of
// `coveredLeft` (the open settings panel), under the panels. Draws nothing while the picture is live.
void DrawSignalSlate(const std::optional<NoSignal>& state, uint32_t width, uint32_t height,
                     float coveredLeft = 0);
// The same within one area of the window (a grid's cell), its letters sized to the area.
void DrawSignalSlateIn(const std::optional<NoSignal>& state, float x, float y, float width, float height,
                       float coveredLeft = 0);

}  // namespace lumetta::app
