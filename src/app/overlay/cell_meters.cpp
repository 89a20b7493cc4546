/*
 * Takes a tile's channel levels to meter bars in three steps. shownCellLevels decides whether the
 * levels are fresh enough to show, cellMeterBars turns them into pixel positions, and
 * DrawCellMeters paints those positions without working out any layout. An empty list from one
 * step passes through the next as no bars, so callers need no special case.
 */
#include "app/overlay/cell_meters.hpp"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "app/overlay/levels_window.hpp"

namespace lumetta::app {

namespace {

constexpr ImU32 kTrack = IM_COL32(20, 20, 20, 200);
constexpr ImU32 kPeak = IM_COL32(170, 240, 170, 255);
constexpr ImU32 kHold = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kClip = IM_COL32(255, 0, 0, 255);

}  // namespace

std::vector<CellMeterBar> cellMeterBars(const PixelRect& cell, float stripHeight,
                                        std::span<const playback::ChannelLevel> levels) {
  std::vector<CellMeterBar> bars;
  if (levels.empty() || cell.Width <= 0 || cell.Height <= 0) return bars;
  const float capTop = static_cast<float>(cell.Y) + kCellMeterMargin;
  const float top = capTop + kCellMeterCap + 1;
  const float bottom =
      static_cast<float>(cell.Y) + static_cast<float>(cell.Height) - stripHeight - kCellMeterMargin;
  // The cap and both margins come off the height first. A 60 pixel cell with a 20 pixel strip has
  // top 11 and bottom 34 from its upper edge, a scale of 23 pixels; at 50 pixels only 13 remain
  // and no bars are made.
  if (bottom - top < kCellMeterMinScale) return bars;
  const float span = std::floor(static_cast<float>(cell.Width) / 4);
  const float fit = std::floor(span / static_cast<float>(levels.size()));
  // A width of 320 with 16 channels gives span 80 and step 5, so all 16 fit with bars 4 wide. A
  // width of 40 with 8 channels gives span 10 and the minimum step 2, so only the first 5 are
  // kept.
  const float step = std::max(kCellMeterMinPitch, std::min(kCellMeterMaxBar + 2, fit));
  const std::size_t count = std::min(levels.size(), static_cast<std::size_t>(span / step));
  if (count == 0) return bars;
  const float width = std::max(1.0f, step - std::max(1.0f, std::floor(step / 4)));
  const float right = static_cast<float>(cell.X) + static_cast<float>(cell.Width) - kCellMeterMargin;
  // Adding the gap (step - width) puts the last bar's right edge exactly on the margin.
  const float left0 = right - static_cast<float>(count) * step + (step - width);
  auto at = [&](double db) -> std::optional<float> {
    const float f = meterFraction(db);
    if (f <= 0) return std::nullopt;
    // Screen y grows downwards, so a higher level gives a smaller y; fraction 0.5 between 11 and
    // 34 gives 22.5.
    return bottom - f * (bottom - top);
  };
  for (std::size_t i = 0; i < count; ++i) {
    const playback::ChannelLevel& ch = levels[i];
    CellMeterBar b;
    b.Left = left0 + static_cast<float>(i) * step;
    b.Right = b.Left + width;
    b.Top = top;
    b.Bottom = bottom;
    b.CapTop = capTop;
    b.Rms = at(ch.rmsDb);
    b.Peak = at(ch.peakDb);
    b.Hold = at(ch.holdDb);
    b.RmsDb = ch.rmsDb;
    b.Clipped = ch.clipped;
    bars.push_back(b);
  }
  return bars;
}

std::vector<playback::ChannelLevel> shownCellLevels(bool following, const playback::LevelsSnapshot& levels,
                                                    base::SteadyTime now) {
  if (!following || !levels.measuredAt) return {};
  // Strictly greater: a batch exactly 500 ms old is still shown.
  if (now - *levels.measuredAt > kCellMeterStale) return {};
  return levels.channels;
}

void DrawCellMeters(ImDrawList* draw, std::span<const CellMeterBar> bars) {
  for (const CellMeterBar& b : bars) {
    // The track only where the opaque level bar leaves it: on a CPU Vulkan device every pixel
    // drawn twice costs the frame.
    const float level = b.Rms ? *b.Rms : b.Bottom;
    if (level > b.Top) draw->AddRectFilled(ImVec2(b.Left, b.Top), ImVec2(b.Right, level), kTrack);
    if (b.Rms)
      draw->AddRectFilled(ImVec2(b.Left, *b.Rms), ImVec2(b.Right, b.Bottom), meterRmsColour(b.RmsDb));
    // The ticks come after the level bar because later rectangles cover earlier ones; the hold
    // stays visible where it meets the peak.
    if (b.Peak) draw->AddRectFilled(ImVec2(b.Left, *b.Peak), ImVec2(b.Right, *b.Peak + 2), kPeak);
    if (b.Hold) draw->AddRectFilled(ImVec2(b.Left, *b.Hold - 1), ImVec2(b.Right, *b.Hold + 1), kHold);
    draw->AddRectFilled(ImVec2(b.Left, b.CapTop), ImVec2(b.Right, b.Top - 1), b.Clipped ? kClip : kTrack);
  }
}

}  // namespace lumetta::app
