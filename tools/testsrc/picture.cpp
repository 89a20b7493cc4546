/*
 * Packs its lines once, in the constructor, and afterwards builds grains by copying bytes. BoxX
 * turns a grain index into a box position, so Render knows both where to draw the box and where an
 * earlier grain left it. The caller keeps the record of what a buffer holds; a wrong record leaves
 * stale pixels behind.
 */
#include "picture.hpp"

#include <algorithm>
#include <cstring>

#include "colour_bars.hpp"
#include "index_code.hpp"
#include "mxl/flow_definition.hpp"
#include "v210.hpp"

namespace lumetta::testsrc {

TestPicture::TestPicture(std::uint32_t width, std::uint32_t height)
    : width_(width),
      height_(height),
      stride_(mxl::V210LineStride(width)),
      codeEnd_(std::min(height, std::max(1u, height / 27))),
      barsEnd_(codeEnd_ + (height - codeEnd_) * 3 / 4) {
  base_.assign(stride_ * height_, 0);
  std::vector<Yuv> px(width_, kBlack);
  std::vector<std::uint8_t> line(stride_);
  PackV210Line(px, line.data(), stride_);
  for (std::uint32_t y = 0; y < height_; ++y) std::memcpy(&base_[y * stride_], line.data(), stride_);
  for (std::uint32_t x = 0; x < width_; ++x) px[x] = kBars[static_cast<std::size_t>(x) * 8 / width_];
  PackV210Line(px, line.data(), stride_);
  for (std::uint32_t y = codeEnd_; y < barsEnd_; ++y) std::memcpy(&base_[y * stride_], line.data(), stride_);

  flashLine_.resize(stride_);
  px.assign(width_, kPeakWhite);
  PackV210Line(px, flashLine_.data(), stride_);

  const std::uint32_t groups = width_ / 6;  // whole groups only
  boxGroups_ = std::max(1u, width_ / 96);
  // The box needs a second position to move to and a line below the bars; otherwise zero groups
  // switches it off.
  if (groups < boxGroups_ + 1 || barsEnd_ >= height_) {
    boxGroups_ = 0;
  } else {
    boxStep_ = std::max(1u, width_ / 384);
    // Width 1920 gives 320 groups, a box of 20, a step of 5 and 301 positions: grain 60 puts the
    // box at pixel 1800, flush right, and grain 61 wraps to pixel 24.
    boxPositions_ = groups - boxGroups_ + 1;
    boxBytes_.assign(flashLine_.begin(), flashLine_.begin() + boxGroups_ * 16);
  }
}

std::optional<std::uint32_t> TestPicture::BoxX(std::uint64_t index) const {
  if (boxGroups_ == 0) return std::nullopt;
  return static_cast<std::uint32_t>((index * boxStep_) % boxPositions_) * 6;
}

void TestPicture::copyLines(std::uint8_t* frame, const std::vector<std::uint8_t>& from, std::uint32_t y0,
                            std::uint32_t y1) const {
  if (y1 > y0) std::memcpy(frame + y0 * stride_, from.data() + y0 * stride_, (y1 - y0) * stride_);
}

void TestPicture::boxRows(std::uint8_t* frame, std::uint32_t x, const std::uint8_t* src,
                          bool fromBase) const {
  // x is a multiple of 6, so the box starts on a 16-byte group boundary.
  const std::size_t offset = x / 6 * 16;
  for (std::uint32_t y = barsEnd_; y < height_; ++y) {
    std::memcpy(frame + y * stride_ + offset, fromBase ? &base_[y * stride_ + offset] : src,
                boxBytes_.size());
  }
}

void TestPicture::Render(std::uint64_t index, bool flash, const std::optional<SlotContent>& previous,
                         std::uint8_t* frame) const {
  if (flash) {
    for (std::uint32_t y = codeEnd_; y < height_; ++y)
      std::memcpy(frame + y * stride_, flashLine_.data(), stride_);
  } else {
    // A flash overwrote everything below the code, so only a full copy restores it. Otherwise the
    // old box is erased before the new one is drawn, because the two can overlap.
    if (!previous || previous->flash) {
      copyLines(frame, base_, codeEnd_, height_);
    } else if (auto old = BoxX(previous->index)) {
      boxRows(frame, *old, nullptr, true);
    }
    if (auto x = BoxX(index)) boxRows(frame, *x, boxBytes_.data(), false);
  }
  if (codeEnd_ > 0) {
    PackIndexCodeLine(index, width_, frame, stride_);
    for (std::uint32_t y = 1; y < codeEnd_; ++y) std::memcpy(frame + y * stride_, frame, stride_);
  }
}

}  // namespace lumetta::testsrc
