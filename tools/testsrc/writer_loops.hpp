#pragma once
// The real-time loops: each writes the media of the present moment, so a loop that wakes late skips
// ahead rather than writing into the past. Grain i is committed once its time has come, at its own
// time stamp, as a camera delivers a picture after capturing it (the current index, rounded to
// nearest, names it half a grain earlier: publishing then would put the picture ahead of its
// time), and counts as late when the next grain's time has come before the loop got to it (more
// than one grain period late). Audio is committed every 10 ms up to the current sample index, so
// a click and its flash frame, which carry the same time stamp, are published together.
// Each loop runs on its own thread with its own writer.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "mxl/api.hpp"
#include "picture.hpp"
#include "schedule.hpp"
#include "tone.hpp"

namespace lumetta::testsrc {

struct LoopStats {
  std::atomic<std::uint64_t> written{0};        // grains, or samples per channel
  std::atomic<std::uint64_t> late{0};           // grains skipped, or batches written more than a batch late
  std::atomic<int> status{mxl::MXL_STATUS_OK};  // the first failed call's status
};

// Asks for the lowest real-time priority for the calling thread, so a busy machine does not make
// the loop miss its grains; quietly stays as it is where that is not allowed.
void PreferRealTimeScheduling();

// The TAI time at which grain `index` is committed: its time stamp.
std::uint64_t PublishTimeOf(const mxl::mxlRational& rate, std::uint64_t index);

// The newest grain whose time has come at TAI time `tai`: the highest index whose time stamp is not
// after it. MXL_UNDEFINED_INDEX for an unusable rate.
std::uint64_t GrainDueAt(const mxl::mxlRational& rate, std::uint64_t tai);

// Waits until grain `next` is due and gives the grain to write: `next`, or the present grain when
// the loop woke after the next one's time too (the ones skipped count as late); nothing once stop
// is set. Every discrete loop (video, data) keeps this schedule.
std::optional<std::uint64_t> WaitForGrain(const mxl::mxlRational& rate, std::uint64_t next,
                                          const std::atomic<bool>& stop, LoopStats& stats);

// Writes one grain's payload: the grain's index, its info (grainSize is the room there is) and
// where its bytes go.
using GrainFill =
    std::function<void(std::uint64_t index, const mxl::mxlGrainInfo& info, std::uint8_t* payload)>;

// A discrete flow's real-time loop on that schedule: each grain opened, written by `fill` and
// committed whole (every slice valid), until stop is set or a call fails (its status in stats).
void RunGrainLoop(mxl::mxlFlowWriter writer, const mxl::mxlRational& rate, const std::atomic<bool>& stop,
                  LoopStats& stats, const GrainFill& fill);

// Sleeps until TAI time `ts` or until stop is set; false when stopped.
bool SleepUntilTai(std::uint64_t ts, const std::atomic<bool>& stop);

// The faults asked for, as TAI times from which they hold; none: never.
struct Faults {
  std::optional<std::uint64_t> silenceFromTai;
  std::optional<std::uint64_t> freezeFromTai;
  std::optional<std::uint64_t> blackFromTai;
};

void RunVideoLoop(mxl::mxlFlowWriter writer, const TestPicture& picture, const Schedule& schedule,
                  mxl::mxlRational rate, std::uint32_t grainCount, const std::atomic<bool>& stop,
                  LoopStats& stats, const Faults& faults = {});

void RunAudioLoop(mxl::mxlFlowWriter writer, const TestTone& tone, mxl::mxlRational rate,
                  const std::atomic<bool>& stop, LoopStats& stats, const Faults& faults = {});

// v210 black (Y 64, Cb and Cr 512) over a frame of stride × height bytes.
void FillV210Black(std::uint8_t* frame, std::size_t bytes);

}  // namespace lumetta::testsrc
