/*
 * Turns the session snapshot and the workers' statuses into a state line, an error and a severity
 * for one feed, and draws them as coloured text. feedStatusText makes no ImGui call; its result is
 * handed to DrawFeedStatus, where an empty optional draws nothing at all. Input problems take a
 * separate path through DrawFeedProblem, since they come from the typed fields and not from a
 * worker.
 */
#include "app/overlay/feed_status.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "app/overlay/signal.hpp"
#include "app/overlay/status.hpp"
#include "app/overlay/text.hpp"

namespace lumetta::app {

std::optional<FeedStatusText> feedStatusText(bool video, const OverlaySnapshots& snap) {
  if (!snap.session) return std::nullopt;
  const playback::FeedConfig& desired = video ? snap.session->Desired.Video : snap.session->Desired.Audio;
  if (desired.UUID.empty()) return std::nullopt;
  if (!desired.Active) return FeedStatusText{"State: stopped", "", SignalSeverity::Off};

  // In the synchronized topology one unit carries both feeds, so the video and the audio feed read
  // the same status and show the same attempt counts.
  const bool grouped = snap.session->Plan.Topology == playback::TopologySynchronized;
  const playback::Unit unit =
      grouped ? playback::UnitSync : (video ? playback::UnitVideo : playback::UnitAudio);
  const std::optional<playback::Status> st = unitStatus(snap.status, unit);
  if (!st) return FeedStatusText{"State: starting", "", SignalSeverity::Pending};

  FeedStatusText out;
  // Tested before the general state, so the audio feed names its output failure even while the
  // group reports playing; the video feed falls through to the group's own state.
  if (!video && st->AudioOutputErr) {  // the group's picture plays on; its sound does not
    out.state = fmt::format("State: audio output failed in the sync group, retry in {}",
                            base::FormatDuration(roundToMillisecond(st->AudioOutputRetryIn)));
    out.error = st->AudioOutputErr.Text();
    out.severity = SignalSeverity::Fault;
    return out;
  }
  out.state = fmt::format("State: {}{} (attempt {}, failed {})", st->State,
                          grouped ? " in the sync group" : "", st->Attempt, st->FailedAttempts);
  // A zero wait adds no retry text, so the line then ends after the attempt counts.
  if (st->RetryIn > base::Duration::zero())
    out.state += fmt::format(", retry in {}", base::FormatDuration(roundToMillisecond(st->RetryIn)));
  if (st->Err) out.error = st->Err.Text();
  out.severity = stateSeverity(st->State);
  // Playing with an error: part of the feed is failing (a sync group's sound device, say).
  if (st->State == playback::StatePlaying && st->Err) out.severity = SignalSeverity::Pending;
  return out;
}

void DrawFeedStatus(const std::optional<FeedStatusText>& status) {
  if (!status) return;
  ImGui::PushStyleColor(ImGuiCol_Text, severityColour(status->severity));
  ImGui::TextUnformatted(status->state.c_str());
  if (!status->error.empty()) overlay::TextWrappedUnformatted(status->error);
  ImGui::PopStyleColor();
}

void DrawFeedProblem(const std::string& problem) {
  if (!problem.empty()) overlay::TextWrappedColoured(severityColour(SignalSeverity::Fault), problem);
}

}  // namespace lumetta::app
