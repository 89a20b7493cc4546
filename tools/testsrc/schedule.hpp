#pragma once
// When the flash frames and the audio clicks happen. Once per second s of media time, the video
// grain of that moment, TimestampToIndex(video rate, s × 10⁹), is a flash frame; the audio sample of
// that grain's timestamp, TimestampToIndex(audio rate, IndexToTimestamp(video rate, grain)), starts
// a click. Audio sample number n is the newest sample of a window whose index is n (it lives in ring
// slot (n − 1) mod L), so a click and its flash carry the same time stamp.
#include <cstdint>
#include <vector>

#include "mxl/records.hpp"

namespace lumetta::testsrc {

class Schedule {
 public:
  Schedule(mxl::mxlRational video, mxl::mxlRational audio) : video_(video), audio_(audio) {}

  bool IsFlashGrain(std::uint64_t index) const;
  std::uint64_t FlashGrainOfSecond(std::uint64_t second) const;
  std::uint64_t ClickSampleOfSecond(std::uint64_t second) const;
  // The first samples of the clicks that start in [first, last].
  std::vector<std::uint64_t> ClicksStartingIn(std::uint64_t first, std::uint64_t last) const;

 private:
  mxl::mxlRational video_, audio_;
};

}  // namespace lumetta::testsrc
