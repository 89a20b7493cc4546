#pragma once
// The "Flows" list of the settings panel: the flows of the entered domains, each a row that fills
// the video or audio UUID field when clicked; flows Lumetta cannot play are greyed with the reason.
// Main thread only.
#include <string>

#include "app/core/flow_list_refresher.hpp"
#include "app/overlay/feed_editor.hpp"

namespace lumetta::app {

// What a click on the flow does: a v210 flow fills the video UUID, a float32 flow the audio UUID,
// and the feed's domain becomes the one it was listed in. False (nothing changed) for a flow
// Lumetta cannot play.
bool pickFlow(FeedEditorState& state, const std::string& domain, const mxl::FlowSummary& flow);

// "Add as tile" on a listed flow: a video flow joins the grid as its last tile (tile 1 when no
// video feed is chosen yet, as a click would); false, with the reason in state.tiles.listProblem,
// for a flow that is not v210 video, one in the grid already, or a 17th. The tile plays after
// "Apply feeds".
bool addFlowAsTile(FeedEditorState& state, const std::string& domain, const mxl::FlowSummary& flow);

// The row text: label (or id), format, size, rate, liveness.
std::string flowRowText(const mxl::FlowSummary& flow);

// Draws the list (the body of the "Flows" header).
void DrawFlowList(FeedEditorState& state, const FlowListSnapshot& flows);

}  // namespace lumetta::app
