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
  RunGrainLoop(writer, rate, stop, stats,
               [&](std::uint64_t index, const mxl::mxlGrainInfo& info, std::uint8_t* payload) {
                 const std::vector<std::uint8_t> bytes = DataGrainPayload(rate, index, grains);
                 std::memset(payload, 0, info.grainSize);
                 std::memcpy(payload, bytes.data(), std::min<std::size_t>(bytes.size(), info.grainSize));
               });
}

}  // namespace lumetta::testsrc
