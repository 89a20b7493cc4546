#pragma once
// The real-time loop of the data flow: on the video loop's schedule, grain i is committed at its
// time stamp, whole (every one of its 4096 slices valid), with DataGrainPayload in it.
#include <atomic>
#include <optional>

#include "mxl/api.hpp"
#include "writer_loops.hpp"

namespace lumetta::testsrc {

// The data faults asked for, as TAI times from which they hold.
struct DataFaultTimes {
  std::optional<std::uint64_t> timecodeStopFromTai;
  std::optional<std::uint64_t> timecodeJumpFromTai;
  std::optional<std::uint64_t> noCaptionsFromTai;
};

void RunDataLoop(mxl::mxlFlowWriter writer, mxl::mxlRational rate, const std::atomic<bool>& stop,
                 LoopStats& stats, const DataFaultTimes& faults = {});

}  // namespace lumetta::testsrc
