/*
 * Turns each tile's raw inputs into a TileCellView, then shows the views as a table and as
 * markings over the grid. tileCellView decides the signal per tile with the rule used for a single
 * picture. It does not set Heard, Silent, Levels or Timecode, so these must be filled in before
 * the steps that read them. markSilenceOnHeard edits the alarms in place and therefore belongs
 * after building the views and before drawing either form.
 */
#include "app/overlay/tile_cells.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>

#include "app/core/tile_flows.hpp"
#include "app/overlay/alarm_tags.hpp"
#include "app/overlay/cell_meters.hpp"
#include "app/overlay/signal.hpp"
#include "app/overlay/status.hpp"

namespace lumetta::app {

namespace {

constexpr ImU32 kStrip = IM_COL32(0, 0, 0, 190);
constexpr ImU32 kStripText = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kTag = IM_COL32(210, 0, 0, 235);
constexpr ImU32 kCellEdge = IM_COL32(60, 60, 60, 255);
constexpr ImU32 kHeardEdge = IM_COL32(255, 200, 0, 255);
constexpr float kHeardThickness = 3;

ImVec2 corner(std::int32_t x, std::int32_t y) {
  return ImVec2(static_cast<float>(x), static_cast<float>(y));
}

constexpr float kStripPad = 4;

// Follows the current font, so it needs a running Dear ImGui frame; a 13-pixel font gives 21. The
// strip and the meters both take their height from here, which keeps them in step.
float stripHeight() {
  return ImGui::GetFontSize() + 2 * kStripPad;
}

// Anchored to the cell's bottom edge, not the picture's, so the strip spans the full cell even
// where the picture is narrower.
void drawStrip(ImDrawList* draw, const TileCellView& c) {
  const PixelRect& r = c.Place.Cell;
  const std::string text = tileStripText(c);
  const float pad = kStripPad;
  const float h = stripHeight();
  const float left = static_cast<float>(r.X), right = left + static_cast<float>(r.Width);
  const float bottom = static_cast<float>(r.Y) + static_cast<float>(r.Height);
  draw->AddRectFilled(ImVec2(left, bottom - h), ImVec2(right, bottom), kStrip);
  // Clipped to the cell: a long label never runs into the next one.
  draw->PushClipRect(ImVec2(left, bottom - h), ImVec2(right - pad, bottom), true);
  draw->AddText(ImVec2(left + 2 * pad, bottom - h + pad), kStripText, text.c_str());
  draw->PopClipRect();
}

// Tags start at the picture's top-left corner, not the cell's, and run to the right in the order
// of the alarms.
void drawTags(ImDrawList* draw, const TileCellView& c) {
  const PixelRect& p = c.Place.Picture;
  const float pad = 4;
  ImVec2 at = ImVec2(static_cast<float>(p.X) + 6, static_cast<float>(p.Y) + 6);
  for (const std::string& tag : c.Alarms) {
    const ImVec2 size = ImGui::CalcTextSize(tag.c_str());
    draw->AddRectFilled(at, ImVec2(at.x + size.x + 2 * pad, at.y + size.y + 2 * pad), kTag, 3);
    draw->AddText(ImVec2(at.x + pad, at.y + pad), kStripText, tag.c_str());
    // Steps over the box and a gap of 6: a text 50 wide makes a box 58 wide, and the next tag
    // starts 64 further on.
    at.x += size.x + 2 * pad + 6;
  }
}

}  // namespace

// The signal inputs come from this tile's own feed, unit and statuses, so one tile can be lost
// while its neighbours stay live.
TileCellView tileCellView(const TileCellInputs& in, const FlowListSnapshot& flows, base::Duration loopTime) {
  TileCellView c;
  c.Tile = in.Tile;
  c.Place = in.Place;
  c.Name = tileName(in.Feed, in.Label, flows, in.LastListed);
  c.Alarms = alarmTags(in.Alarms);
  SignalInputs s;
  // A feed without a UUID counts as unconfigured, so its cell gets no slate.
  s.videoConfigured = !in.Feed.UUID.empty();
  s.videoDesiredActive = in.Feed.Active;
  s.status = unitStatus(in.Statuses, in.Unit);
  s.sinceLastFrame = in.SinceShownFrame;
  // The declared rate counts only when it was measured on this tile's feed.
  const bool ownRate = in.Media.Available && playback::sameFeedSource(in.Media.Source, in.Feed);
  // The loop time sets the lower limit: a 50 fps flow has 20 ms periods, but a loop taking 33 ms
  // makes the stall rule count in 33 ms.
  s.framePeriod = stallFramePeriod(ownRate ? in.Media.DeclaredFPS : 0, loopTime);
  c.Signal = decideSignal(s);
  c.State = s.status ? playback::ToString(s.status->State) : "idle";
  c.FPS = in.FPS;
  c.Dropped = in.Dropped;
  c.Latency = in.Latency;
  return c;
}

// `silence` concerns only the heard cell, while a cell's own Silent flag marks it whether heard or
// not.
void markSilenceOnHeard(std::vector<TileCellView>& cells, bool silence) {
  for (TileCellView& c : cells) {
    // Erasing first keeps repeated calls from piling up tags and removes one that no longer
    // applies. The tag is put back in front: "A", "SILENCE" becomes "SILENCE", "A".
    std::erase(c.Alarms, std::string("SILENCE"));
    if (c.Silent || (silence && c.Heard)) c.Alarms.insert(c.Alarms.begin(), "SILENCE");
  }
}

// The order of the values must match the headings in DrawTileTable.
std::vector<std::string> tileTableRow(const TileCellView& c) {
  std::string alarms;
  for (const std::string& a : c.Alarms) alarms += (alarms.empty() ? "" : " ") + a;
  // The lost signal is not among the alarm tags, so it is added last: tags A and B on a lost tile
  // read "A B NO SIGNAL".
  if (c.Signal) alarms += std::string(alarms.empty() ? "" : " ") + "NO SIGNAL";
  const std::string latency =
      c.Latency ? fmt::format("{:.1f} ms", std::chrono::duration<double, std::milli>(*c.Latency).count())
                : "-";
  // Tiles count from 0 in the code and from 1 on screen.
  return {std::to_string(c.Tile + 1), c.Name,  c.State, fmt::format("{:.1f}", c.FPS),
          std::to_string(c.Dropped),  latency, alarms};
}

void DrawTileTable(std::span<const TileCellView> cells) {
  ImGui::SeparatorText("Tiles");
  const char* heads[] = {"Tile", "Label", "State", "FPS", "Dropped", "Latency", "Alarms"};
  // The 7 must equal the number of headings and of values in a row. EndTable may be called only
  // when BeginTable returned true, hence the early return.
  if (!ImGui::BeginTable("tiles", 7, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) return;
  for (const char* h : heads) ImGui::TableSetupColumn(h);
  ImGui::TableHeadersRow();
  for (const TileCellView& c : cells) {
    ImGui::TableNextRow();
    for (const std::string& text : tileTableRow(c)) {
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(text.c_str());
    }
  }
  ImGui::EndTable();
}

std::string tileStripText(const TileCellView& cell) {
  // Tile 2 named "Cam" with time code 10:00:00:00 reads "3  Cam  10:00:00:00".
  if (cell.Timecode) return fmt::format("{}  {}  {}", cell.Tile + 1, cell.Name, *cell.Timecode);
  return fmt::format("{}  {}", cell.Tile + 1, cell.Name);
}

// Later shapes in a draw list cover earlier ones, so the slate goes first: it dims the picture but
// leaves the tags, meters and strip at full strength.
void DrawTileCells(std::span<const TileCellView> cells) {
  ImDrawList* draw = ImGui::GetBackgroundDrawList();
  for (const TileCellView& c : cells) {
    // A cell that is not shown gets no markings here, though the table still lists it.
    if (!c.Place.Shown) continue;
    const PixelRect& r = c.Place.Cell;
    DrawSignalSlateIn(c.Signal, static_cast<float>(r.X), static_cast<float>(r.Y), static_cast<float>(r.Width),
                      static_cast<float>(r.Height));
    drawTags(draw, c);
    DrawCellMeters(draw, cellMeterBars(r, stripHeight(), c.Levels));
    drawStrip(draw, c);
    // Over the strip, so the marked border goes all the way round.
    const ImVec2 end(static_cast<float>(r.X) + static_cast<float>(r.Width),
                     static_cast<float>(r.Y) + static_cast<float>(r.Height));
    if (c.Heard) {
      // The line is centred on the rectangle's path, so an inset of 1.5 puts the outer side of the
      // 3-pixel line on the cell's edge, clear of the neighbours.
      const float in = kHeardThickness / 2;  // the whole line inside the cell
      draw->AddRect(ImVec2(static_cast<float>(r.X) + in, static_cast<float>(r.Y) + in),
                    ImVec2(end.x - in, end.y - in), kHeardEdge, 0, 0, kHeardThickness);
    } else {
      draw->AddRect(corner(r.X, r.Y), end, kCellEdge);
    }
  }
}

}  // namespace lumetta::app
