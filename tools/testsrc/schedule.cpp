/*
 * Converts between seconds, grains and samples by timestamp arithmetic, with no state besides the
 * two rates, so video and audio code can work out matching flashes and clicks independently.
 */
#include "schedule.hpp"

#include "mxl/time.hpp"

namespace lumetta::testsrc {

namespace {
constexpr std::uint64_t kNs = 1'000'000'000;
}

std::uint64_t Schedule::FlashGrainOfSecond(std::uint64_t second) const {
  return mxl::mxlTimestampToIndex(&video_, second * kNs);
}

std::uint64_t Schedule::ClickSampleOfSecond(std::uint64_t second) const {
  return mxl::mxlTimestampToIndex(&audio_, mxl::mxlIndexToTimestamp(&video_, FlashGrainOfSecond(second)));
}

bool Schedule::IsFlashGrain(std::uint64_t index) const {
  // A flash grain's own time may fall just before its second: at 30000/1001, second 17 gives grain
  // 509, stamped 16.98 s, which only s + 1 finds.
  const std::uint64_t s = mxl::mxlIndexToTimestamp(&video_, index) / kNs;
  return FlashGrainOfSecond(s) == index || FlashGrainOfSecond(s + 1) == index;
}

std::vector<std::uint64_t> Schedule::ClicksStartingIn(std::uint64_t first, std::uint64_t last) const {
  std::vector<std::uint64_t> out;
  // A click's sample is within half a grain of its second, so one second either side covers it.
  std::uint64_t s = mxl::mxlIndexToTimestamp(&audio_, first) / kNs;
  s = s > 0 ? s - 1 : 0;
  const std::uint64_t end = mxl::mxlIndexToTimestamp(&audio_, last) / kNs + 1;
  for (; s <= end; ++s) {
    const std::uint64_t a = ClickSampleOfSecond(s);
    if (a >= first && a <= last) out.push_back(a);
  }
  return out;
}

}  // namespace lumetta::testsrc
