#pragma once
// The test picture, top to bottom:
//   lines [0, codeEnd)       the grain index code (index_code.hpp)
//   lines [codeEnd, barsEnd) eight 75 % colour bars (colour_bars.hpp), each width / 8 wide
//   lines [barsEnd, height)  black, with a peak-white box that moves right by `boxStep` pixel groups
//                            (6 pixels) per grain and wraps
// with codeEnd = max(1, height / 27) and barsEnd = codeEnd + (height − codeEnd) × 3 / 4.
// A flash frame is peak white from codeEnd down (the code stays).
//
// Everything is packed once; a grain is drawn into its ring slot by touching only what differs
// from what the slot held before (the old box and the new one, and the code band), so a 1080p
// grain costs a few hundred kilobytes of copying, not five megabytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumetta::testsrc {

class TestPicture {
 public:
  TestPicture(std::uint32_t width, std::uint32_t height);

  // What a slot holds after Render; nullopt for a slot of unknown content.
  struct SlotContent {
    std::uint64_t index;
    bool flash;
  };

  // Draws grain `index` into `frame` (stride × height bytes), which held `previous`.
  void Render(std::uint64_t index, bool flash, const std::optional<SlotContent>& previous,
              std::uint8_t* frame) const;

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::size_t stride() const { return stride_; }
  std::size_t frameBytes() const { return stride_ * height_; }
  std::uint32_t codeEnd() const { return codeEnd_; }
  std::uint32_t barsEnd() const { return barsEnd_; }
  // The box's first pixel for a grain; nullopt when the picture is too narrow for one.
  std::optional<std::uint32_t> BoxX(std::uint64_t index) const;
  std::uint32_t boxWidth() const { return boxGroups_ * 6; }

 private:
  void copyLines(std::uint8_t* frame, const std::vector<std::uint8_t>& from, std::uint32_t y0,
                 std::uint32_t y1) const;
  void boxRows(std::uint8_t* frame, std::uint32_t x, const std::uint8_t* src, bool fromBase) const;

  std::uint32_t width_, height_;
  std::size_t stride_;
  std::uint32_t codeEnd_, barsEnd_;
  std::uint32_t boxGroups_ = 0;  // 0: no box
  std::uint32_t boxStep_ = 1;    // groups per grain
  std::uint32_t boxPositions_ = 1;
  std::vector<std::uint8_t> base_;       // the whole picture without code or box
  std::vector<std::uint8_t> flashLine_;  // one peak-white line
  std::vector<std::uint8_t> boxBytes_;   // the box's groups on one line
};

}  // namespace lumetta::testsrc
