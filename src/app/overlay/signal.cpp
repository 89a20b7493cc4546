/*
 * Gathers what the no-signal decision needs from one overlay frame and paints the outcome over the
 * picture. The inputs from signalInputs are meant for decideSignal, whose optional result comes
 * back to the slate functions; an empty one draws nothing. DrawSignalSlate is the whole-window
 * case of DrawSignalSlateIn, which does the layout for any area.
 */
#include "app/overlay/signal.hpp"

#include <algorithm>
#include <cfloat>

#include "app/overlay/status.hpp"

namespace lumetta::app {

namespace {

constexpr float kHeadlineSize = 64;
constexpr float kDetailSize = 26;
constexpr ImU32 kDim = IM_COL32(0, 0, 0, 166);  // the picture shows through at about a third

}  // namespace

SignalInputs signalInputs(const OverlaySnapshots& snap, const FrameLoopFigures& figures) {
  SignalInputs in;
  // The defaults say that no video feed is configured, which the decision takes as nothing to
  // watch.
  if (!snap.session) return in;
  const playback::FeedConfig& video = snap.session->Desired.Video;
  in.videoConfigured = !video.UUID.empty();
  in.videoDesiredActive = video.Active;
  in.status = unitStatus(snap.status, pictureUnit(snap.session));
  in.sinceLastFrame = figures.sinceShownFrame;
  const bool ownRate = measuredOnDesiredFeed(snap.media.Video.Source, snap.session, true);
  // A rate measured on another feed is replaced by 0, so a new feed is not judged by the old one's
  // pace.
  in.framePeriod = stallFramePeriod(ownRate ? snap.media.Video.DeclaredFPS : 0, figures.renderLoopTime);
  return in;
}

ImVec4 severityColour(SignalSeverity severity) {
  switch (severity) {
    case SignalSeverity::Live:
      return ImVec4(0.35f, 0.85f, 0.40f, 1);
    case SignalSeverity::Pending:
      return ImVec4(0.95f, 0.72f, 0.15f, 1);
    case SignalSeverity::Fault:
      return ImVec4(0.92f, 0.24f, 0.24f, 1);
    case SignalSeverity::Off:
      return ImVec4(0.65f, 0.65f, 0.65f, 1);
  }
  // Reached only by a value outside the enum.
  return ImVec4(1, 1, 1, 1);
}

void DrawSignalSlate(const std::optional<NoSignal>& state, uint32_t width, uint32_t height,
                     float coveredLeft) {
  DrawSignalSlateIn(state, 0, 0, static_cast<float>(width), static_cast<float>(height), coveredLeft);
}

void DrawSignalSlateIn(const std::optional<NoSignal>& state, float x, float y, float width, float h,
                       float coveredLeft) {
  if (!state) return;
  ImDrawList* draw = ImGui::GetBackgroundDrawList();
  draw->AddRectFilled(ImVec2(x, y), ImVec2(x + width, y + h), kDim);
  // From here on, coordinates are within the free part.
  const float left = x + std::clamp(coveredLeft - x, 0.0f, width / 2);
  // The shift is capped at half the area: x 0, width 1280 and coveredLeft 700 give left 640 and w
  // 640. An area starting to the right of coveredLeft is not shifted.
  const float w = x + width - left;

  ImFont* font = ImGui::GetFont();
  const ImU32 colour = ImGui::ColorConvertFloat4ToU32(severityColour(state->severity));
  // Small windows get smaller letters, so the words stay inside.
  const float scale = std::clamp(width / 1280.0f, 0.4f, 1.5f);
  // A width of 1280 gives sizes 64 and 26; at 320 the ratio 0.25 is raised to 0.4, giving 25.6 and
  // 10.4.
  const float headlineSize = kHeadlineSize * scale, detailSize = kDetailSize * scale;
  const char* headline = "NO SIGNAL";
  const ImVec2 headlineExtent = font->CalcTextSizeA(headlineSize, FLT_MAX, 0, headline);
  // Measuring and drawing must use the same wrap width, or the detail would be centred by the
  // wrong extent.
  const float wrap = w * 0.9f;
  const char* detail = state->detail.c_str();
  const ImVec2 detailExtent = font->CalcTextSizeA(detailSize, FLT_MAX, wrap, detail);
  // Headline and detail are centred as one block, so a detail that wraps onto more lines moves the
  // headline up.
  const float top = y + (h - headlineExtent.y - detailExtent.y) / 2;
  draw->AddText(font, headlineSize, ImVec2(left + (w - headlineExtent.x) / 2, top), colour, headline);
  draw->AddText(font, detailSize, ImVec2(left + (w - detailExtent.x) / 2, top + headlineExtent.y), colour,
                detail, nullptr, wrap);
}

}  // namespace lumetta::app
