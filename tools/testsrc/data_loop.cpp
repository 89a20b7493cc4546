#include "data_loop.hpp"

#include <algorithm>
#include <cstring>

#include "data_grain.hpp"

namespace lumetta::testsrc {
namespace {

// The first grain whose timestamp is at or after tai.
std::optional<std::uint64_t> firstGrainFrom(const mxl::mxlRational& rate,
                                            const std::optional<std::uint64_t>& tai) {
  if (!tai) return std::nullopt;
  std::uint64_t i = mxl::mxlTimestampToIndex(&rate, *tai);
  if (mxl::mxlIndexToTimestamp(&rate, i) < *tai) ++i;
  return i;
}

}  // namespace

void RunDataLoop(mxl::mxlFlowWriter writer, mxl::mxlRational rate, const std::atomic<bool>& stop,
                 LoopStats& stats, const DataFaultTimes& faults) {
  PreferRealTimeScheduling();
  const DataFaults grains{firstGrainFrom(rate, faults.timecodeStopFromTai),
                          firstGrainFrom(rate, faults.timecodeJumpFromTai),
                          firstGrainFrom(rate, faults.noCaptionsFromTai)};
  // On the video grains' schedule: each grain at its own time stamp.
  std::uint64_t next = GrainDueAt(rate, mxl::mxlGetTime());
  while (const std::optional<std::uint64_t> due = WaitForGrain(rate, next, stop, stats)) {
    next = *due;
    mxl::mxlGrainInfo info;
    std::uint8_t* payload = nullptr;
    mxl::mxlStatus s = mxl::mxlFlowWriterOpenGrain(writer, next, &info, &payload);
    if (s != mxl::MXL_STATUS_OK) {
      stats.status = s;
      return;
    }
    const std::vector<std::uint8_t> bytes = DataGrainPayload(rate, next, grains);
    std::memset(payload, 0, info.grainSize);
    std::memcpy(payload, bytes.data(), std::min<std::size_t>(bytes.size(), info.grainSize));
    info.flags = 0;
    info.validSlices = info.totalSlices;  // readers take only whole grains
    s = mxl::mxlFlowWriterCommitGrain(writer, &info);
    if (s != mxl::MXL_STATUS_OK) {
      stats.status = s;
      return;
    }
    ++stats.written;
    ++next;
  }
}

}  // namespace lumetta::testsrc
