/*
 * Draws a radio button per grid cell and returns the index of a newly picked one; the caller has
 * to act on it, as the cells are only read.
 */
#include "app/overlay/heard_choice.hpp"

#include <imgui.h>

#include <fmt/format.h>

namespace lumetta::app {

std::optional<std::size_t> DrawHeardChoice(std::span<const TileCellView> cells) {
  if (cells.size() < 2) return std::nullopt;
  ImGui::SeparatorText("Listening");
  std::optional<std::size_t> chosen;
  const TileCellView* heard = nullptr;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const TileCellView& c = cells[i];
    if (c.Heard) heard = &c;
    // Eight to a line: sixteen tiles fit the panel's width.
    if (i % 8 != 0) ImGui::SameLine();
    // ImGui hides the text from "##" on but counts it in the id; tile 0 is shown as 1.
    const std::string label = fmt::format("{}##hear", c.Tile + 1);
    if (ImGui::RadioButton(label.c_str(), c.Heard) && !c.Heard) chosen = i;
  }
  if (heard) {
    // Works on a copy because the cells are const.
    TileCellView named = *heard;
    named.Timecode.reset();
    ImGui::TextUnformatted(fmt::format("Heard: {}", tileStripText(named)).c_str());
  }
  return chosen;
}

}  // namespace lumetta::app
