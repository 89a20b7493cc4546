/*
 * Turns one data snapshot into the time code strip, the corner tags and the lines of the Stats
 * section. The text functions decide what is shown and the Draw functions only place it. dataLive
 * is the common gate: once the feed stops playing, the strip, the tags and the decoded values go
 * away together, while the flow, state and damage lines stay as long as there is a status.
 */
#include "app/overlay/data_overlay.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>

#include "anc/packet_kind.hpp"

namespace lumetta::app {

// Needs all three: a playing feed that has not decoded a grain yet has no values to show, and
// values left from before a stop are no longer current.
bool dataLive(const playback::DataSnapshot& d) {
  return d.HasStatus && d.HasData && d.Status.State == playback::StatePlaying;
}

std::optional<std::string> timecodeStripText(const playback::DataSnapshot& d) {
  if (!dataLive(d) || !d.State.Timecode) return std::nullopt;
  return anc::FormatTimecode(*d.State.Timecode);
}

std::vector<DataTag> dataTags(const playback::DataSnapshot& d) {
  std::vector<DataTag> tags;
  if (!dataLive(d)) return tags;
  // DrawDataOverlay places the tags from the right edge inwards, so the first one pushed ends up
  // rightmost.
  if (d.State.CaptionData) tags.push_back({"CC", false});
  if (d.State.TimecodeStopped) tags.push_back({"TC STOPPED", true});
  if (d.State.TimecodeJump) tags.push_back({"TC JUMP", true});
  if (d.State.CaptionsLost) tags.push_back({"CC LOST", true});
  return tags;
}

std::vector<std::string> dataSectionLines(const playback::DataSnapshot& d) {
  std::vector<std::string> lines;
  // No lines at all makes DrawDataSection leave out its heading too.
  if (!d.HasStatus) return lines;
  const playback::FeedConfig& feed = d.Status.Feed;
  lines.push_back(fmt::format("Flow: {} ({})", d.Label.empty() ? "(no label)" : d.Label, feed.UUID));
  std::string state = fmt::format("State: {}", playback::ToString(d.Status.State));
  if (d.Status.Err && d.Status.State != playback::StatePlaying) state += ": " + d.Status.Err.Text();
  lines.push_back(state);
  const anc::DataState& s = d.State;
  if (dataLive(d)) {
    if (s.Timecode) {
      lines.push_back(fmt::format("Time code: {} {}{}", anc::FormatTimecode(*s.Timecode),
                                  anc::TimecodeKindName(s.Timecode->Kind),
                                  s.TimecodeStopped   ? " (stopped)"
                                  : s.TimecodeRunning ? " (running)"
                                                      : ""));
    } else {
      lines.push_back("Time code: none");
    }
    // Caption data outranks mere presence, so "present, no data" appears only when captions are
    // there but carry nothing.
    const std::string captions = s.CaptionData ? "data" : s.CaptionsPresent ? "present, no data" : "none";
    const std::string afd =
        s.Afd ? fmt::format("{} ({})", s.Afd->Code, s.Afd->Wide ? "16:9" : "4:3") : "none";
    lines.push_back(fmt::format("Captions: {} | AFD: {}", captions, afd));
    std::string kinds;
    for (int k = 0; k < anc::kPacketKinds; ++k) {
      // Kinds with no packets are left out; if every count is zero the list stays empty and the
      // line reads "none".
      if (s.PacketsByKind[k] == 0) continue;
      if (!kinds.empty()) kinds += ", ";
      kinds += fmt::format("{} {}", anc::KindName(static_cast<anc::PacketKind>(k)), s.PacketsByKind[k]);
    }
    lines.push_back(fmt::format("Packets per grain: {}", kinds.empty() ? "none" : kinds));
  }
  // Outside the live block, so the damage counts can still be read after the feed has stopped or
  // failed.
  std::string damage = fmt::format("Damaged grains: {} | invalid: {}", s.DamagedGrains, d.InvalidGrains);
  if (!s.LastDamage.empty()) damage += " | last: " + s.LastDamage;
  lines.push_back(damage);
  return lines;
}

void DrawDataOverlay(bool stripShown, const playback::DataSnapshot& data, uint32_t swapchainWidth,
                     uint32_t swapchainHeight, uint32_t pictureWidth, uint32_t pictureHeight) {
  // The toggle hides only the strip; the tags are drawn either way.
  const std::optional<std::string> tc = stripShown ? timecodeStripText(data) : std::nullopt;
  const std::vector<DataTag> tags = dataTags(data);
  if (!tc && tags.empty()) return;
  const float w = static_cast<float>(swapchainWidth), h = static_cast<float>(swapchainHeight);
  // The picture as the renderer fits it: scaled by the smaller ratio, centred.
  float left = 0, top = 0, right = w, bottom = h;
  // A 1920x1080 picture in a 1280x1024 window is scaled by 2/3 to 1280x720, so top is 152 and
  // bottom 872. With a zero size the edges stay those of the window.
  if (pictureWidth > 0 && pictureHeight > 0) {
    const float scale = std::min(w / static_cast<float>(pictureWidth), h / static_cast<float>(pictureHeight));
    left = (w - static_cast<float>(pictureWidth) * scale) / 2;
    top = (h - static_cast<float>(pictureHeight) * scale) / 2;
    right = w - left;
    bottom = h - top;
  }
  ImDrawList* draw = ImGui::GetForegroundDrawList();
  const float pad = 6;
  if (tc) {
    // Centred at the bottom of the picture, large enough to read across a room, and clear of the
    // hotkey hint along the window's bottom edge.
    const float size = ImGui::GetFontSize() * 2;
    // Measured at the doubled size the strip is drawn with; ImGui::CalcTextSize would use the
    // normal size and put the text off centre.
    const ImVec2 text = ImGui::GetFont()->CalcTextSizeA(size, w, 0, tc->c_str());
    // The higher of two limits, the picture's bottom or three font heights above the window's.
    // With a font size of 16 and a window 1024 high the second is 976, so a picture ending at 872
    // decides.
    const float floor = std::min(bottom, h - 3 * ImGui::GetFontSize());
    const ImVec2 at((left + right - text.x) / 2, floor - text.y - 2 * pad);
    draw->AddRectFilled(ImVec2(at.x - 2 * pad, at.y - pad),
                        ImVec2(at.x + text.x + 2 * pad, at.y + text.y + pad), IM_COL32(0, 0, 0, 190), 4);
    draw->AddText(ImGui::GetFont(), size, at, IM_COL32(255, 255, 255, 255), tc->c_str());
  }
  // The tags from the top-right corner of the picture leftwards, clear of the alarm tags on the left.
  float x = right - 10;
  for (const DataTag& tag : tags) {
    const ImVec2 size = ImGui::CalcTextSize(tag.Text.c_str());
    // x is the right edge before this line and the left edge after it. With right 1280 and a box
    // 40 wide, the first tag spans 1230 to 1270 and the next one ends at 1222, after the gap of 8.
    x -= size.x + 2 * pad;
    const ImVec2 at(x, top + 10);
    draw->AddRectFilled(at, ImVec2(at.x + size.x + 2 * pad, at.y + size.y + 2 * pad),
                        tag.Alarm ? IM_COL32(210, 0, 0, 235) : IM_COL32(40, 40, 40, 220), 3);
    draw->AddText(ImVec2(at.x + pad, at.y + pad), IM_COL32(255, 255, 255, 255), tag.Text.c_str());
    x -= 8;
  }
}

void DrawDataSection(const playback::DataSnapshot& data) {
  const std::vector<std::string> lines = dataSectionLines(data);
  if (lines.empty()) return;
  ImGui::SeparatorText("Data");
  // The line is passed as an argument, not as the format, because a flow label or error text may
  // contain a percent sign.
  for (const std::string& line : lines) ImGui::TextWrapped("%s", line.c_str());
}

}  // namespace lumetta::app
