#pragma once
// The picture's colours as BT.709 limited-range 10-bit codes (Y 64…940, Cb/Cr 64…960, 512 neutral).
// The bars are 75 % bars, left to right:
//
//   bar      Y    Cb   Cr
//   white   721  512  512
//   yellow  674  176  543
//   cyan    581  589  176
//   green   534  253  207
//   magenta 251  771  817
//   red     204  435  848
//   blue    111  848  481
//   black    64  512  512
//
// computed as Y = 64 + 876 Y', C = 512 + 896 C' from R'G'B' in {0, 0.75} with
// Y' = 0.2126 R' + 0.7152 G' + 0.0722 B', Cb' = (B' − Y') / 1.8556, Cr' = (R' − Y') / 1.5748.
#include <array>

#include "v210.hpp"

namespace lumetta::testsrc {

inline constexpr std::array<Yuv, 8> kBars = {{
    {721, 512, 512},  // white (75 %)
    {674, 176, 543},  // yellow
    {581, 589, 176},  // cyan
    {534, 253, 207},  // green
    {251, 771, 817},  // magenta
    {204, 435, 848},  // red
    {111, 848, 481},  // blue
    {64, 512, 512},   // black
}};

inline constexpr Yuv kBlack{64, 512, 512};
inline constexpr Yuv kPeakWhite{940, 512, 512};  // 100 % white: the flash, the moving box, code ones

}  // namespace lumetta::testsrc
