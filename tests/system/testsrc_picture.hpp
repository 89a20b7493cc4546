#pragma once
// Where lumetta-testsrc's picture (tools/testsrc/README.md) shows in a screenshot once it is fitted
// into a rectangle of the window: each of its eight 75 % bars at its centre, on the middle line of
// the bars band.
#include <algorithm>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "system_harness.hpp"

namespace lumetta::systemtest {

struct ScreenRect {
  uint32_t x = 0, y = 0, w = 0, h = 0;
};

// Empty when the picture of a source of w x h pixels shows fitted, aspect kept, in `cell`; else
// each wrong bar. `bars` below 8 leaves out the last ones (covered there by something else).
inline std::string checkBarsInCell(const Image& img, const std::string& name, uint32_t w, uint32_t h,
                                   const ScreenRect& cell, uint32_t bars = 8) {
  static const int on[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                               {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
  const double scale = std::min(double(cell.w) / w, double(cell.h) / h);
  const double picX = cell.x + (cell.w - w * scale) / 2, picY = cell.y + (cell.h - h * scale) / 2;
  const uint32_t codeEnd = std::max(1u, h / 27), barsEnd = codeEnd + (h - codeEnd) * 3 / 4;
  const double line = (codeEnd + barsEnd) / 2 + 0.5;
  std::string bad;
  for (uint32_t bar = 0; bar < std::min(bars, 8u); ++bar) {
    const double x = bar * w / 8.0 + w / 16.0;
    const std::string c = CheckColour(img, uint32_t(picX + x * scale), uint32_t(picY + line * scale),
                                      on[bar][0] * 191, on[bar][1] * 191, on[bar][2] * 191, 3);
    if (!c.empty()) bad += fmt::format("{} ({}x{}) bar {}: {}", name, w, h, bar, c);
  }
  return bad;
}

}  // namespace lumetta::systemtest
