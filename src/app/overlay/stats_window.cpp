/*
 * Prints one frame's snapshots and the frame loop's own figures as text, changing nothing but
 * `open`. Video and audio figures first pass measuredOnDesiredFeed, which compares the feed they
 * were measured on with the one the session wants; figures that fail give way to a "No ...
 * received" line. The no-signal state comes from the caller instead of being decided again here,
 * so this window and the slate can agree within a frame. The latency, data and runtime parts do
 * not depend on those two checks.
 */
#include "app/overlay/stats_window.hpp"

#include <chrono>

#include <imgui.h>

#include "app/overlay/data_overlay.hpp"
#include "app/overlay/latency.hpp"

#include "app/overlay/layout.hpp"
#include "app/overlay/signal.hpp"
#include "app/overlay/status.hpp"
#include "app/overlay/text.hpp"

namespace lumetta::app {

using overlay::Textf;
using overlay::TextWrappedf;

namespace {

// Whole microseconds divided by 1000.
double millis(base::Duration d) {
  // Anything finer than a microsecond is cut off, not rounded: 1,999 ns count as 1 and give 0.001.
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) / 1000.0;
}

// Outages last seconds to hours; tenths of a second are enough.
base::Duration roundToTenths(base::Duration d) {
  // The integer division drops the remainder: 12,380 ms become 123, then 12,300 ms, shown as 12.3
  // s.
  return std::chrono::duration_cast<std::chrono::milliseconds>(d) / 100 * 100;
}

// The result may point into `label`, so it must not outlive that string.
std::string_view labelOrPlaceholder(const std::string& label) {
  return label.empty() ? std::string_view("(no label)") : std::string_view(label);
}

// Prints the desired feed's address, not the measured one's, which is why callers check
// measuredOnDesiredFeed first. An unconfigured feed prints nothing.
void drawFeedSource(const std::optional<playback::SessionSnapshot>& session, bool video) {
  if (!session) return;
  const playback::FeedConfig& feed = video ? session->Desired.Video : session->Desired.Audio;
  if (feed.UUID.empty()) return;
  TextWrappedf("Domain: {}", feed.Domain);
  TextWrappedf("UUID: {}", feed.UUID);
}

}  // namespace

bool measuredOnDesiredFeed(const playback::FeedConfig& source,
                           const std::optional<playback::SessionSnapshot>& session, bool video) {
  // Without a session there is no desired feed to compare with, so the figures are let through.
  if (!session) return true;
  return playback::MeasuredOn(source, video ? session->Desired.Video : session->Desired.Audio);
}

void DrawStatsWindow(bool& open, uint32_t swapchainWidth, const OverlaySnapshots& snap,
                     const FrameLoopFigures& figures, const std::optional<NoSignal>& lost) {
  if (!open) return;
  // Placed and sized every frame from the window, so it cannot be moved, resized or left outside.
  const PanelRect r = statsPanelRect(swapchainWidth, static_cast<uint32_t>(ImGui::GetIO().DisplaySize.y));
  ImGui::SetNextWindowPos(ImVec2(r.X, r.Y), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(r.Width, r.Height), ImGuiCond_Always);
  // The body is submitted whatever Begin returns, and the single End at the bottom pairs with it.
  ImGui::Begin("Stats", &open, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar);

  const playback::MediaStatsSnapshot& media = snap.media;
  ImGui::SeparatorText("Video");
  // Right after a switch from one feed to another the store may still hold the old feed's figures;
  // the second test hides them until the new feed has been measured.
  if (media.Video.Available && measuredOnDesiredFeed(media.Video.Source, snap.session, true)) {
    const playback::VideoMediaStats& v = media.Video;
    TextWrappedf("Label: {}", labelOrPlaceholder(v.Label));
    drawFeedSource(snap.session, true);
    Textf("Resolution: {}x{} (stride {})", v.Width, v.Height, v.Stride);
    // A lost feed receives nothing, whatever its last completed window measured.
    Textf("FPS: flow {:.2f} | received {:.1f} | displayed {:.1f}", v.DeclaredFPS, lost ? 0.0 : v.ReceivedFPS,
          figures.displayedFPS);
    Textf("Frame dt: source {:.1f} ms | render loop {:.1f} ms", millis(v.FrameDT),
          millis(figures.renderLoopTime));
    Textf("Index: {} | payload: {} bytes", v.Index, v.PayloadSize);
    // The two counts have different origins: the frame loop counts the dropped frames, the media
    // statistics the invalid ones.
    Textf("Dropped: {} | invalid: {}", figures.droppedTotal, v.Invalid);
    Textf("Outages: {} | total {}", figures.outages, base::FormatDuration(roundToTenths(figures.outageTime)));
    if (figures.skippedTotal > 0) Textf("Skipped while minimized: {}", figures.skippedTotal);
    if (lost) {
      // The push must be matched by the pop below, or the severity colour would spread to the text
      // that follows.
      ImGui::PushStyleColor(ImGuiCol_Text, severityColour(lost->severity));
      TextWrappedf("No signal: {}", lost->detail);
      ImGui::PopStyleColor();
    }
  } else {
    ImGui::TextUnformatted("No video frames received");
  }

  ImGui::SeparatorText("Audio");
  if (media.Audio.Available && measuredOnDesiredFeed(media.Audio.Source, snap.session, false)) {
    const playback::AudioMediaStats& a = media.Audio;
    TextWrappedf("Label: {}", labelOrPlaceholder(a.Label));
    drawFeedSource(snap.session, false);
    // Dividing by 1000.0 keeps the fraction: 44100 Hz reads 44.100 kHz.
    Textf("Format: {:.3f} kHz, {} channels", a.SampleRateHz / 1000.0, a.Channels);
    Textf("Batch: {} samples ({:.3f} ms)", a.SampleCount, millis(a.BatchDuration));
    Textf("Index: {}", a.Index);
    // Nested in the audio check, so output figures are hidden while no batch of the desired feed
    // has been measured, even if the device reports some.
    if (media.Output.Available) {
      const playback::AudioOutputStats& o = media.Output;
      Textf("Output: queued {:.1f} ms (target {:.0f}) | device buffer {:.1f} ms | drift {:+.0f} ppm",
            millis(o.Queued), millis(o.Target), millis(o.DeviceBuffer), o.DriftPpm);
      Textf("Held: dropped {} | silence {} samples | gaps {}", o.Dropped, o.Padded, o.Underruns);
    }
  } else {
    ImGui::TextUnformatted("No audio batches received");
  }
  DrawLatencyLines(snap.latency);
  DrawDataSection(snap.data);

  ImGui::SeparatorText("Runtime");
  if (snap.session) {
    const playback::SessionPlan& plan = snap.session->Plan;
    Textf("Topology: {} | generation {}", plan.Topology, snap.session->Generation);
    // An idle topology matches neither branch and shows only the topology line.
    if (plan.Topology == playback::TopologyIndependent) {
      if (plan.Video.Active) DrawStatusLine("Video", unitStatus(snap.status, playback::UnitVideo));
      if (plan.Audio.Active) DrawStatusLine("Audio", unitStatus(snap.status, playback::UnitAudio));
    } else if (plan.Topology == playback::TopologySynchronized) {
      DrawStatusLine("Sync", unitStatus(snap.status, playback::UnitSync));
    }
  } else {
    ImGui::TextUnformatted("Playback controller is starting");
  }
  ImGui::End();
}

}  // namespace lumetta::app
