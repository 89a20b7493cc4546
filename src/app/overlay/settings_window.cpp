/*
 * Lays out the settings panel afresh on every call, handing the shared FeedEditorState and one
 * frame's OverlaySnapshots to the sections that need them. Nothing is kept here between calls:
 * choices leave through the two window flags, the editor state, the command sender and hearTile.
 * DrawDebugTexts puts the plan being played beside the wishes in the editor state, and
 * syncExplanation says in words why the two differ over sync. The draw functions submit widgets
 * directly, so they must run inside a Dear ImGui frame.
 */
#include "app/overlay/settings_window.hpp"

#include <imgui.h>

#include "app/overlay/channel_control.hpp"
#include "app/overlay/flow_list.hpp"
#include "app/overlay/heard_choice.hpp"
#include "app/overlay/layout.hpp"
#include "app/overlay/status.hpp"
#include "app/overlay/text.hpp"

namespace lumetta::app {

using overlay::Textf;

// The checks go from the most basic obstacle to the last: configuration, then activity, then
// domains. With both feeds configured and active, video in domain A and audio in domain B give the
// matching-domains sentence, while equal domains give the general "unavailable" one.
std::optional<std::string> syncExplanation(const FeedEditorState& s,
                                           const std::optional<playback::SessionSnapshot>& session) {
  // The missing session must be tested first, because the rest of the condition and the domain
  // comparison below dereference it.
  if (!session || !s.sync || session->Plan.Topology == playback::TopologySynchronized) return std::nullopt;
  if (!s.videoConfigured || !s.audioConfigured)
    return "Sync requested: waiting for both feeds to be configured.";
  if (s.videoDesiredActive && s.audioDesiredActive) {
    // The flags above come from the editor state, but the domains are those of the session's
    // desired feeds.
    if (session->Desired.Video.Domain != session->Desired.Audio.Domain) {
      return "Sync requested, but native MXL sync requires matching domains. Playing independently.";
    }
    return "Sync requested but currently unavailable. Playing independently.";
  }
  return "Sync requested: waiting for both feeds to be active.";
}

namespace {

// Active is tested first, so "stopped" means configured but not active.
void drawDesired(const char* which, bool desiredActive, bool configured) {
  if (desiredActive) {
    Textf("{} desired: active", which);
  } else if (configured) {
    Textf("{} desired: stopped", which);
  } else {
    Textf("{} desired: not configured", which);
  }
}

}  // namespace

void DrawDebugTexts(const FeedEditorState& s, const OverlaySnapshots& snap) {
  const auto& session = snap.session;
  if (session) {
    Textf("Topology: {} (generation {})", session->Plan.Topology, session->Generation);
  } else {
    ImGui::TextUnformatted("Topology: starting");
  }
  if (auto why = syncExplanation(s, session)) overlay::TextWrappedUnformatted(*why);

  ImGui::Separator();
  ImGui::TextUnformatted("Current playback");
  if (!session) {
    ImGui::TextUnformatted("Playback controller is starting");
  } else {
    const playback::SessionPlan& plan = session->Plan;
    // An idle plan has no worker to report on, so it gets a plain sentence instead of a status
    // block.
    switch (plan.Topology) {
      case playback::TopologyIdle:
        ImGui::TextUnformatted("No active feeds");
        break;
      case playback::TopologyIndependent:
        // A feed the plan leaves out gets no block at all; "not started" is kept for a planned
        // unit that has not reported yet.
        if (plan.Video.Active) DrawStatusDetail("Video", unitStatus(snap.status, playback::UnitVideo));
        if (plan.Audio.Active) DrawStatusDetail("Audio", unitStatus(snap.status, playback::UnitAudio));
        break;
      case playback::TopologySynchronized:
        // One unit carries both feeds here, so a single status covers the pair.
        DrawStatusDetail("Synchronized group", unitStatus(snap.status, playback::UnitSync));
        break;
    }
  }

  ImGui::Separator();
  drawDesired("Video", s.videoDesiredActive, s.videoConfigured);
  drawDesired("Audio", s.audioDesiredActive, s.audioConfigured);
}

void DrawSettingsWindow(bool& open, bool& statsWindowOpen, uint32_t swapchainHeight, FeedEditorState& s,
                        const OverlaySnapshots& snap, SessionCommandSender& sender,
                        const PlaylistPanelFn& playlistPanel, std::span<const TileCellView> cells,
                        std::optional<std::size_t>* hearTile) {
  // Leaving before Begin means no End is owed.
  if (!open) return;
  // Sized from the window every frame, so the picture stays visible beside it.
  const PanelRect r = settingsPanelRect(static_cast<uint32_t>(ImGui::GetIO().DisplaySize.x), swapchainHeight);
  ImGui::SetNextWindowPos(ImVec2(r.X, r.Y), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(r.Width, r.Height), ImGuiCond_Always);
  const bool visible = ImGui::Begin("Settings & Info", &open, ImGuiWindowFlags_None);
  // Begin returns false for a collapsed window, and it clears `open` in the frame the close button
  // is clicked; either way the body is skipped.
  if (visible && open) {
    if (ImGui::CollapsingHeader("Feeds", ImGuiTreeNodeFlags_DefaultOpen)) {
      DrawFeedEditor(s, statsWindowOpen, sender, snap);
      // Written only when a tile was chosen in this frame, so a frame without a choice leaves the
      // caller's value alone.
      if (std::optional<std::size_t> chosen = DrawHeardChoice(cells); chosen && hearTile) *hearTile = chosen;
    }
    if (ImGui::CollapsingHeader("Flows")) DrawFlowList(s, snap.flows);
    if (ImGui::CollapsingHeader("Audio channels")) DrawChannelControl(s, snap.media.Audio.Channels);
    // An empty function stops the condition before the header is submitted, and calling one would
    // throw.
    if (playlistPanel && ImGui::CollapsingHeader("Playlist", ImGuiTreeNodeFlags_DefaultOpen)) playlistPanel();
    if (ImGui::CollapsingHeader("Hotkeys", ImGuiTreeNodeFlags_DefaultOpen)) {
      ImGui::TextUnformatted("F1 - show/hide settings");
      ImGui::TextUnformatted("F2 - show/hide stats");
      ImGui::TextUnformatted("F3 - show/hide audio levels");
      ImGui::TextUnformatted("T - show/hide the time code");
      ImGui::TextUnformatted("F - toggle fullscreen");
      // The session is empty while the controller starts, so it is tested before its tiles; until
      // then the single-picture keys are listed.
      if (snap.session && !snap.session->Desired.Tiles.empty()) {
        ImGui::TextUnformatted("1-9, 0 - hear tile 1-10 (or click its cell)");
        ImGui::TextUnformatted("Enter or double click - the heard tile alone");
        ImGui::TextUnformatted("Esc or Enter - back to the grid");
        ImGui::TextUnformatted("Q, or Esc in the grid - quit");
      } else {
        ImGui::TextUnformatted("Q or Esc - quit");
      }
    }
    if (ImGui::CollapsingHeader("Debug Info")) DrawDebugTexts(s, snap);
  }
  // Dear ImGui wants End after Begin whatever Begin returned, so this stays outside the condition.
  ImGui::End();
}

}  // namespace lumetta::app
