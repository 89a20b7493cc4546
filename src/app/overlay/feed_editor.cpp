#include "app/overlay/feed_editor.hpp"

#include <imgui.h>

#include "app/core/feed_input_check.hpp"
#include "app/core/normalize_feed_input.hpp"
#include "app/overlay/feed_status.hpp"
#include "app/overlay/text.hpp"
#include "app/overlay/tile_follow.hpp"

namespace lumetta::app {

using playback::SessionCommand;
using playback::SessionCommandKind;

FeedEditorState NewFeedEditorState(std::string videoDomain, std::string videoUUID, std::string audioDomain,
                                   std::string audioUUID, bool sync) {
  FeedEditorState s;
  s.videoDesiredActive = !videoUUID.empty();
  s.audioDesiredActive = !audioUUID.empty();
  s.videoDomain = std::move(videoDomain);
  s.videoUUID = std::move(videoUUID);
  s.audioDomain = std::move(audioDomain);
  s.audioUUID = std::move(audioUUID);
  s.sync = sync;
  return s;
}

void refreshFeedEditor(FeedEditorState& s, const std::optional<playback::SessionSnapshot>& session) {
  if (session) {
    const playback::SessionConfig& desired = session->Desired;
    s.videoDesiredActive = desired.Video.Active;
    s.audioDesiredActive = desired.Audio.Active;
    s.sync = desired.SyncRequested;
    s.videoConfigured = !desired.Video.UUID.empty();
    s.audioConfigured = !desired.Audio.UUID.empty();
    s.playingAudio = desired.Audio;
    followPlayingGrid(s, desired);
  } else {
    s.videoConfigured = !s.videoUUID.empty();
    s.audioConfigured = !s.audioUUID.empty();
  }
}

namespace {

// A feed is sent only when it names a flow; otherwise it is entirely empty (its domain text stays
// in the editor but is not sent).
playback::FeedConfig feedToSend(const std::string& domain, const std::string& uuid, bool active) {
  if (uuid.empty()) return {};
  return playback::FeedConfig{domain, uuid, active};
}

SessionCommand command(SessionCommandKind kind) {
  SessionCommand c;
  c.Kind = kind;
  return c;
}

void trimInPlace(std::string& domain, std::string& uuid) {
  auto [d, u] = normalizeFeedInput(domain, uuid);
  domain = std::move(d);
  uuid = std::move(u);
}

// Trims a field's text when it loses focus after an edit.
void trimAfterEdit(std::string& text) {
  if (ImGui::IsItemDeactivatedAfterEdit()) text = trimSpace(text);
}

struct FeedControls {
  const char* separator;
  const char* domainLabel;
  const char* uuidLabel;
  const char* stopLabel;
  const char* resumeLabel;
  const char* removeLabel;
  SessionCommandKind stop, resume, remove;
};

void drawFeed(const FeedControls& c, std::string& domain, std::string& uuid, bool& desiredActive,
              bool configured, std::string& problem, SessionCommandSender& sender) {
  ImGui::SeparatorText(c.separator);
  // The fields leave room for their labels and the buttons beside the UUID, in a panel of any width.
  ImGui::PushItemWidth(-ImGui::GetFontSize() * 14);
  overlay::InputString(c.domainLabel, "/dev/shm/mxl", domain);
  trimAfterEdit(domain);
  if (overlay::InputString(c.uuidLabel, nullptr, uuid)) problem.clear();
  trimAfterEdit(uuid);
  // Each button reads the flags as the previous one left them, so a click shows its effect at once.
  if (desiredActive) {
    ImGui::SameLine();
    if (ImGui::Button(c.stopLabel)) {
      desiredActive = false;
      sender.Send(command(c.stop));
    }
  }
  if (!desiredActive && configured) {
    ImGui::SameLine();
    if (ImGui::Button(c.resumeLabel)) {
      desiredActive = true;
      sender.Send(command(c.resume));
    }
  }
  if (configured) {
    ImGui::SameLine();
    if (ImGui::Button(c.removeLabel)) {
      desiredActive = false;
      uuid.clear();
      sender.Send(command(c.remove));
    }
  }
  ImGui::PopItemWidth();
}

}  // namespace

bool feedInputsAccepted(FeedEditorState& s) {
  trimInPlace(s.videoDomain, s.videoUUID);
  trimInPlace(s.audioDomain, s.audioUUID);
  s.videoProblem = feedInputProblem("video", s.videoDomain, s.videoUUID).value_or("");
  s.audioProblem = feedInputProblem("audio", s.audioDomain, s.audioUUID).value_or("");
  const bool layoutOk = layoutAccepted(s.tiles);
  return s.videoProblem.empty() && s.audioProblem.empty() && layoutOk;
}

SessionCommand applyFeeds(FeedEditorState& s) {
  trimInPlace(s.videoDomain, s.videoUUID);
  trimInPlace(s.audioDomain, s.audioUUID);
  s.videoDesiredActive = !s.videoUUID.empty();
  s.audioDesiredActive = !s.audioUUID.empty();
  SessionCommand c = command(playback::SessionCommandSetSession);
  c.Session.Video = feedToSend(s.videoDomain, s.videoUUID, s.videoDesiredActive);
  c.Session.Audio = feedToSend(s.audioDomain, s.audioUUID, s.audioDesiredActive);
  // Reordering a grid's tiles must not silence it: with no flow in the Audio fields the grid's
  // sound is the one the monitor chose for the heard tile, which it would not send again.
  if (s.audioUUID.empty() && !s.tiles.tiles.empty()) c.Session.Audio = s.playingAudio;
  c.Session.SyncRequested = s.sync;
  c.Session.Tiles = s.tiles.tiles;
  c.Session.TileLabels = tileLabelsToSend(s);
  s.tiles.editsKept = false;  // applied: they are what plays next
  applyLayout(s.tiles);
  // Retry stays zero: the controller keeps its own policy.
  return c;
}

void DrawFeedEditor(FeedEditorState& s, bool& statsWindowOpen, SessionCommandSender& sender,
                    const OverlaySnapshots& snapshots) {
  drawFeed({"Video", "Video domain", "Video UUID", "Stop##video", "Resume##video", "Remove##video",
            playback::SessionCommandStopVideo, playback::SessionCommandResumeVideo,
            playback::SessionCommandRemoveVideo},
           s.videoDomain, s.videoUUID, s.videoDesiredActive, s.videoConfigured, s.videoProblem, sender);
  DrawFeedProblem(s.videoProblem);
  DrawFeedStatus(feedStatusText(true, snapshots));
  drawFeed({"Audio", "Audio domain", "Audio UUID", "Stop##audio", "Resume##audio", "Remove##audio",
            playback::SessionCommandStopAudio, playback::SessionCommandResumeAudio,
            playback::SessionCommandRemoveAudio},
           s.audioDomain, s.audioUUID, s.audioDesiredActive, s.audioConfigured, s.audioProblem, sender);
  DrawFeedProblem(s.audioProblem);
  DrawFeedStatus(feedStatusText(false, snapshots));
  if (DrawTileEditor(s.tiles, feedToSend(s.videoDomain, s.videoUUID, true))) showPlayingGrid(s);
  DrawDataFeedEditor(s.data, snapshots.data);

  ImGui::SeparatorText("Controls");
  // Nothing is sent while a feed's input has a problem; the problem is shown under its fields.
  if (ImGui::Button("Apply feeds") && feedInputsAccepted(s)) sender.Send(applyFeeds(s));
  if (s.videoDesiredActive || s.audioDesiredActive) {
    ImGui::SameLine();
    if (ImGui::Button("Stop all")) sender.Send(command(playback::SessionCommandStopAll));
  }
  if ((s.videoConfigured && !s.videoDesiredActive) || (s.audioConfigured && !s.audioDesiredActive)) {
    ImGui::SameLine();
    if (ImGui::Button("Resume all")) sender.Send(command(playback::SessionCommandResumeAll));
  }
  ImGui::SameLine();
  if (ImGui::Checkbox("Synchronize", &s.sync)) {
    sender.Send(command(s.sync ? playback::SessionCommandSync : playback::SessionCommandUnsync));
  }

  ImGui::SeparatorText("Feeds stats");
  ImGui::Checkbox("Show stats", &statsWindowOpen);
}

}  // namespace lumetta::app
