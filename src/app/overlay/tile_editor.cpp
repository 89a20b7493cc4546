/*
 * Edits and draws the grid's further tiles as a list the user can reorder, shorten and extend,
 * along with the typed layout. The drawing function notes which buttons were pressed and then
 * calls the edit functions, which change the shared state and never touch the GUI. A refusal is
 * left in that state as text, so it stays on screen over the following frames. Tile 1 is not in
 * the list, so it is passed in or counted on its own: list index 0 is tile 2.
 */
#include "app/overlay/tile_editor.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>

#include "app/core/feed_input_check.hpp"
#include "app/core/flow_listing_text.hpp"
#include "app/core/normalize_feed_input.hpp"
#include "app/overlay/feed_status.hpp"
#include "app/overlay/text.hpp"

namespace lumetta::app {

void moveTileUp(TileEditorState& s, std::size_t index) {
  // Tile 2 (index 0) cannot rise: tile 1's place is the video feed, outside this list.
  if (index == 0 || index >= s.tiles.size()) return;
  std::swap(s.tiles[index - 1], s.tiles[index]);
}

void moveTileDown(TileEditorState& s, std::size_t index) {
  // Compared as index + 1, since size() - 1 would wrap round on an empty list.
  if (index + 1 >= s.tiles.size()) return;
  std::swap(s.tiles[index], s.tiles[index + 1]);
}

void removeTile(TileEditorState& s, std::size_t index) {
  if (index < s.tiles.size()) s.tiles.erase(s.tiles.begin() + static_cast<std::ptrdiff_t>(index));
}

namespace {

// Why the tile cannot join the grid, or nothing.
std::optional<std::string> tileRefusal(const TileEditorState& s, const playback::FeedConfig& firstTile,
                                       const playback::FeedConfig& tile) {
  // The + 1 is tile 1. If the maximum were 4, three further tiles would already fill the grid.
  // This comes before the repeat check, so a full grid gives this reason even for a flow it
  // already holds.
  if (s.tiles.size() + 1 >= playback::kMaxVideoTiles) {
    return fmt::format("The grid holds {} tiles at most", playback::kMaxVideoTiles);
  }
  const bool repeated = playback::sameFeedSource(tile, firstTile) ||
                        std::any_of(s.tiles.begin(), s.tiles.end(), [&](const playback::FeedConfig& t) {
                          return playback::sameFeedSource(t, tile);
                        });
  if (repeated) return "That flow is a tile already";
  return std::nullopt;
}

}  // namespace

bool addTile(TileEditorState& s, const playback::FeedConfig& firstTile) {
  // The checks and the stored tile use the normalized values; the typed fields stay as they are,
  // so a refused input can be corrected in place.
  const auto [domain, uuid] = normalizeFeedInput(s.domain, s.uuid);
  s.problem.clear();
  const playback::FeedConfig tile{domain, uuid, true};
  if (uuid.empty()) {
    s.problem = "A tile needs a flow UUID";
  } else if (auto why = feedInputProblem("tile", domain, uuid)) {
    s.problem = *why;
  } else if (auto refused = tileRefusal(s, firstTile, tile)) {
    s.problem = *refused;
  } else {
    s.tiles.push_back(tile);
    // Only the UUID is cleared: the domain stays for the next tile, which often shares it.
    s.uuid.clear();
    return true;
  }
  return false;
}

bool addListedTile(TileEditorState& s, const playback::FeedConfig& firstTile,
                   const playback::FeedConfig& tile) {
  // The reason has its own field, apart from the typed form's. No refusal gives an empty string,
  // which also wipes the reason left by an earlier try.
  s.listProblem = tileRefusal(s, firstTile, tile).value_or("");
  if (!s.listProblem.empty()) return false;
  s.tiles.push_back(playback::FeedConfig{tile.Domain, tile.UUID, true});
  return true;
}

bool layoutAccepted(TileEditorState& s) {
  // Counts the edited list, not the tiles playing: two further tiles are checked as 3. The grid
  // itself is not changed here.
  auto grid = chooseTileLayout(s.layout, 1 + s.tiles.size());
  s.layoutProblem = grid ? "" : grid.error().Text();
  return bool(grid);
}

void applyLayout(TileEditorState& s) {
  // Nothing is kept from layoutAccepted, so the text is judged afresh against the present tile
  // count.
  if (auto grid = chooseTileLayout(s.layout, 1 + s.tiles.size())) s.grid = *grid;
}

std::optional<std::string> layoutNote(const TileEditorState& s) {
  if (!s.grid || !s.followed) return std::nullopt;
  // The followed flows include tile 1, so there is no + 1 here. With a 2x2 grid, 4 tiles playing
  // give no note and 5 do.
  const std::size_t playing = s.followed->flows.size();
  if (playing <= s.grid->Cells()) return std::nullopt;
  const TileGrid used = gridInUse(s.grid, playing);
  return fmt::format("{}x{} has {} cells for the {} tiles playing: the grid follows the count ({}x{})",
                     s.grid->Columns, s.grid->Rows, s.grid->Cells(), playing, used.Columns, used.Rows);
}

std::string tileLabel(const TileEditorState& s, const playback::FeedConfig& flow) {
  // Looked up by flow and not by position, which is why a name moves with its tile. The first
  // match wins.
  for (const auto& [labelled, label] : s.labels) {
    if (playback::sameFeedSource(labelled, flow)) return label;
  }
  return {};
}

namespace {

// "Camera 3  <uuid>  <domain>"; the name only when a playlist gave one (it comes from a file).
std::string tileText(const std::string& label, const std::string& uuid, std::string_view domain) {
  const std::string name = label.empty() ? "" : printableText(label) + "  ";
  return fmt::format("{}{}  {}", name, uuid.empty() ? "-" : uuid, domain);
}

}  // namespace

bool DrawTileEditor(TileEditorState& s, const playback::FeedConfig& firstTile) {
  // Only with a grid (or edits kept over one): a single flow's panel stays as it was.
  if (s.tiles.empty() && !s.editsKept) return false;
  ImGui::SeparatorText("Tiles");
  bool showPlaying = false;
  if (s.editsKept) {
    overlay::TextWrappedColoured(
        overlay::kInputErrorColour,
        "The playlist moved on: this list holds your edits, not the tiles that play. "
        "Apply feeds plays them.");
    showPlaying = ImGui::SmallButton("Show playing tiles");
  }
  // The number and the buttons lead each row, so a long name or domain never pushes the buttons
  // out of the panel; the text after them may be cut at its edge.
  ImGui::TextUnformatted(
      fmt::format("{:>2}  {}", 1, tileText(tileLabel(s, firstTile), firstTile.UUID, "(the video feed)"))
          .c_str());
  // Edited after the loop: the list must not change while it is drawn.
  std::optional<std::size_t> up, down, remove;
  for (std::size_t i = 0; i < s.tiles.size(); ++i) {
    // Index 0 shows as 2, since tile 1 has its row above the loop.
    const int tile = static_cast<int>(i) + 2;
    // Each row has the same button labels; without an ID of its own, Dear ImGui could not tell one
    // row's Up from another's.
    ImGui::PushID(tile);
    ImGui::TextUnformatted(fmt::format("{:>2}", tile).c_str());
    ImGui::SameLine();
    if (ImGui::SmallButton("Up")) up = i;
    ImGui::SameLine();
    if (ImGui::SmallButton("Down")) down = i;
    ImGui::SameLine();
    if (ImGui::SmallButton("Remove")) remove = i;
    ImGui::SameLine();
    ImGui::TextUnformatted(tileText(tileLabel(s, s.tiles[i]), s.tiles[i].UUID, s.tiles[i].Domain).c_str());
    ImGui::PopID();
  }
  // The noted indexes refer to the list as it was drawn, so they are used before anything else
  // changes it.
  if (up) moveTileUp(s, *up);
  if (down) moveTileDown(s, *down);
  if (remove) removeTile(s, *remove);
  // A negative width leaves that much room at the right for the field's label: 14 font heights, or
  // 182 pixels at a font size of 13.
  ImGui::PushItemWidth(-ImGui::GetFontSize() * 14);
  overlay::InputString("Tile domain", "/dev/shm/mxl", s.domain);
  if (overlay::InputString("Tile UUID", nullptr, s.uuid)) s.problem.clear();
  ImGui::PopItemWidth();
  // The result can be ignored: a refusal is in the problem text, which the next line draws in the
  // same frame.
  if (ImGui::Button("Add tile")) addTile(s, firstTile);
  if (!s.problem.empty()) overlay::TextWrappedf("{}", s.problem);
  ImGui::PushItemWidth(-ImGui::GetFontSize() * 14);
  if (overlay::InputString("Layout", "auto or columns x rows, e.g. 3x2", s.layout)) s.layoutProblem.clear();
  ImGui::PopItemWidth();
  DrawFeedProblem(s.layoutProblem);
  // The note goes through "%s" because TextDisabled reads its first argument as a format string.
  if (auto note = layoutNote(s)) ImGui::TextDisabled("%s", note->c_str());
  return showPlaying;
}

}  // namespace lumetta::app
