/*
 * Lists the flows by domain and turns a click or a context-menu choice into an edit of the feed
 * editor's state. A flow's role decides where it goes: video or audio fields, or a further tile of
 * the grid. No command is sent from here; a pick only changes the state that "Apply feeds" later
 * works from.
 */
#include "app/overlay/flow_list.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include "app/core/flow_listing_text.hpp"
#include "app/core/normalize_feed_input.hpp"
#include "app/overlay/feed_status.hpp"
#include "app/overlay/text.hpp"

namespace lumetta::app {

using overlay::Textf;

bool pickFlow(FeedEditorState& state, const std::string& domain, const mxl::FlowSummary& flow) {
  switch (flowRole(flow)) {
    case FlowRole::Video:
      state.videoUUID = flow.id;
      state.videoDomain = domain;
      return true;
    case FlowRole::Audio:
      state.audioUUID = flow.id;
      state.audioDomain = domain;
      return true;
    case FlowRole::None:
      break;
  }
  // Reached only for a flow without a role, before any field was written, so UUID and domain
  // change together or not at all.
  return false;
}

bool addFlowAsTile(FeedEditorState& state, const std::string& domain, const mxl::FlowSummary& flow) {
  TileEditorState& tiles = state.tiles;
  if (flowRole(flow) != FlowRole::Video) {
    tiles.listProblem = "Only a v210 video flow can be a tile";
    return false;
  }
  // The fields are normalized first, so whether tile 1 is taken depends on the cleaned UUID, and
  // the cleaned pair is what goes on as tile 1's feed.
  const auto [videoDomain, videoUUID] = normalizeFeedInput(state.videoDomain, state.videoUUID);
  if (videoUUID.empty()) {
    // With tile 1 still free the flow takes that place, and the reason for an earlier refusal no
    // longer applies.
    tiles.listProblem.clear();
    return pickFlow(state, domain, flow);
  }
  return addListedTile(tiles, playback::FeedConfig{videoDomain, videoUUID, true},
                       playback::FeedConfig{domain, flow.id, true});
}

std::string flowRowText(const mxl::FlowSummary& flow) {
  // A flow without a label shows its id in the label's place.
  const mxl::FlowSummary& f = flow;
  return fmt::format("{}  {}  {}  {}  {}", printableText(f.label.empty() ? f.id : f.label),
                     printableText(mxl::FlowFormatText(f)), geometryText(f), rateText(f), livenessText(f));
}

void DrawFlowList(FeedEditorState& state, const FlowListSnapshot& snap) {
  if (snap.entered.empty()) {
    ImGui::TextUnformatted("Enter a domain to see its flows");
    return;
  }
  // Entered but not listed yet: the first listing, or one made before any domain was entered.
  if (snap.refreshes == 0 || snap.domains.empty()) {
    ImGui::TextUnformatted("Listing flows...");
    return;
  }
  // Only with a grid, so a single flow's list looks as it always has; the item works without one too.
  if (!state.tiles.tiles.empty()) ImGui::TextDisabled("Right-click a video flow to add it as a tile");
  DrawFeedProblem(state.tiles.listProblem);
  for (const DomainFlows& d : snap.domains) {
    // The domain and then the flow id go on the ImGui id stack, so rows with equal text, or one
    // flow listed in two domains, stay separate controls. Each push needs its pop at the end of
    // the same loop pass.
    ImGui::PushID(d.domain.c_str());
    Textf("{}", d.domain);
    if (!d.error.empty()) {
      overlay::TextWrappedColoured(overlay::kInputErrorColour, d.error);
    } else if (d.flows.empty()) {
      ImGui::TextDisabled("No flows");
    }
    for (const mxl::FlowSummary& f : d.flows) {
      ImGui::PushID(f.id.c_str());
      const std::string row = flowRowText(f);
      if (auto why = unplayableReason(f)) {
        // The row goes through "%s" because TextDisabled takes a format string, and a percent sign
        // in a flow's label would otherwise be read as one.
        ImGui::TextDisabled("%s", row.c_str());
        ImGui::Indent();
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextDisabled("%s", why->c_str());
        ImGui::PopTextWrapPos();
        ImGui::Unindent();
      } else {
        // The mark comes from the UUID field's present text, not from a remembered click, so an id
        // typed by hand marks its row too.
        const bool chosen = (flowRole(f) == FlowRole::Video ? state.videoUUID : state.audioUUID) == f.id;
        if (ImGui::Selectable(row.c_str(), chosen)) pickFlow(state, d.domain, f);
        const bool video = flowRole(f) == FlowRole::Video;
        if (ImGui::IsItemHovered()) {
          ImGui::SetTooltip("%s%s", f.id.c_str(), video ? "\nRight-click: Add as tile" : "");
        }
        // The popup belongs to the row's Selectable. Its name is the same for every row, and the
        // flow id pushed above keeps the popups apart. EndPopup may run only when the popup was
        // open.
        if (video && ImGui::BeginPopupContextItem("tile")) {
          if (ImGui::MenuItem("Add as tile")) addFlowAsTile(state, d.domain, f);
          ImGui::EndPopup();
        }
      }
      ImGui::PopID();
    }
    ImGui::PopID();
  }
}

}  // namespace lumetta::app
