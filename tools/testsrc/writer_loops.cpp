/*
 * Runs the paced writing of video grains and audio samples into flows. Both loops sleep to an
 * absolute TAI deadline, work out from the clock what is due now, then open, fill and commit it,
 * so lateness turns into skipped media and not into a growing delay. Video goes through a generic
 * grain loop that takes a fill callback, while audio has its own loop over sample windows.
 * Progress and the first failing status go out through LoopStats, and a shared stop flag ends
 * either loop.
 */
#include "writer_loops.hpp"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace lumetta::testsrc {

namespace {
constexpr std::uint64_t kMaxSleepNs = 100'000'000;  // how soon a stop request is seen
}

void PreferRealTimeScheduling() {
  sched_param p{};
  // Under Linux even the lowest SCHED_RR priority runs ahead of ordinary threads, so the minimum
  // is enough.
  p.sched_priority = sched_get_priority_min(SCHED_RR);
  pthread_setschedparam(pthread_self(), SCHED_RR, &p);
}

std::uint64_t PublishTimeOf(const mxl::mxlRational& rate, std::uint64_t index) {
  return mxl::mxlIndexToTimestamp(&rate, index);
}

std::uint64_t GrainDueAt(const mxl::mxlRational& rate, std::uint64_t tai) {
  const std::uint64_t nearest = mxl::mxlTimestampToIndex(&rate, tai);
  if (nearest == mxl::MXL_UNDEFINED_INDEX) return nearest;
  // At 50 grains/s, 31 ms rounds to index 2, whose time stamp of 40 ms is still to come, so the
  // answer is 1. The test for 0 keeps the subtraction from wrapping.
  return nearest > 0 && mxl::mxlIndexToTimestamp(&rate, nearest) > tai ? nearest - 1 : nearest;
}

std::optional<std::uint64_t> WaitForGrain(const mxl::mxlRational& rate, std::uint64_t next,
                                          const std::atomic<bool>& stop, LoopStats& stats) {
  while (SleepUntilTai(PublishTimeOf(rate, next), stop)) {
    // The present grain, the one whose time has come last: indices round to nearest, so the
    // current index runs half a grain ahead of it.
    const std::uint64_t now = GrainDueAt(rate, mxl::mxlGetTime());
    if (now < next) continue;  // woke a hair early
    // With next = 100 and grain 103 present, late grows by 3 and 103 is returned; grains 100 to
    // 102 are never written.
    stats.late += now - next;
    return now;
  }
  return std::nullopt;
}

bool SleepUntilTai(std::uint64_t ts, const std::atomic<bool>& stop) {
  for (;;) {
    if (stop.load()) return false;
    const std::uint64_t now = mxl::mxlGetTime();
    if (now >= ts) return true;
    // Long waits are cut into slices so that stop is polled between them. The deadline is
    // absolute, so slicing adds no drift, and a sleep that ends early just goes round the loop
    // again.
    const std::uint64_t until = std::min(ts, now + kMaxSleepNs);
    timespec t{static_cast<time_t>(until / 1'000'000'000), static_cast<long>(until % 1'000'000'000)};
    clock_nanosleep(CLOCK_TAI, TIMER_ABSTIME, &t, nullptr);
  }
}

void FillV210Black(std::uint8_t* frame, std::size_t bytes) {
  // One group of six pixels: Cb Y Cr | Y Cb Y | Cr Y Cb | Y Cr Y, ten bits each.
  const std::uint32_t chromaLumaChroma = 512u | (64u << 10) | (512u << 20);
  const std::uint32_t lumaChromaLuma = 64u | (512u << 10) | (64u << 20);
  const std::uint32_t group[4] = {chromaLumaChroma, lumaChromaLuma, chromaLumaChroma, lumaChromaLuma};
  // Covers line padding as well as pixels; a tail shorter than 16 bytes is left untouched.
  for (std::size_t at = 0; at + sizeof group <= bytes; at += sizeof group)
    std::memcpy(frame + at, group, sizeof group);
}

void RunGrainLoop(mxl::mxlFlowWriter writer, const mxl::mxlRational& rate, const std::atomic<bool>& stop,
                  LoopStats& stats, const GrainFill& fill) {
  // This grain's time has already come, so the first wait returns without sleeping.
  std::uint64_t next = GrainDueAt(rate, mxl::mxlGetTime());
  while (const std::optional<std::uint64_t> due = WaitForGrain(rate, next, stop, stats)) {
    // Takes over any skip, so the increment after the commit continues from the grain really
    // written.
    next = *due;
    mxl::mxlGrainInfo info;
    std::uint8_t* payload = nullptr;
    mxl::mxlStatus s = mxl::mxlFlowWriterOpenGrain(writer, next, &info, &payload);
    if (s != mxl::MXL_STATUS_OK) {
      stats.status = s;
      return;
    }
    fill(next, info, payload);
    info.flags = 0;
    info.validSlices = info.totalSlices;
    s = mxl::mxlFlowWriterCommitGrain(writer, &info);
    if (s != mxl::MXL_STATUS_OK) {
      stats.status = s;
      return;
    }
    ++stats.written;
    ++next;
  }
}

void RunVideoLoop(mxl::mxlFlowWriter writer, const TestPicture& picture, const Schedule& schedule,
                  mxl::mxlRational rate, std::uint32_t grainCount, const std::atomic<bool>& stop,
                  LoopStats& stats, const Faults& faults) {
  // The grain a freeze holds on, once it has begun.
  std::optional<std::uint64_t> frozenAt;
  PreferRealTimeScheduling();
  // Remembers what each ring slot holds, so Render can redraw only the differences. This relies on
  // grainCount being nonzero and equal to the flow's ring length. Empty entries force a whole draw
  // on first use.
  std::vector<std::optional<TestPicture::SlotContent>> slots(grainCount);
  RunGrainLoop(writer, rate, stop, stats,
               [&](std::uint64_t index, const mxl::mxlGrainInfo& info, std::uint8_t* payload) {
                 auto& slot = slots[index % grainCount];
                 const std::uint64_t at = mxl::mxlIndexToTimestamp(&rate, index);
                 // Latched once: the first grain at or after the freeze time stays the one shown.
                 // This happens under black too, though black wins on screen.
                 if (faults.freezeFromTai && at >= *faults.freezeFromTai && !frozenAt) frozenAt = index;
                 const bool black = faults.blackFromTai && at >= *faults.blackFromTai;
                 const std::uint64_t shown = frozenAt.value_or(index);
                 // A frozen picture never flashes, even when it froze on a flash grain.
                 const bool flash = !frozenAt && schedule.IsFlashGrain(index);
                 if (info.grainSize < picture.frameBytes()) return;
                 if (black) {
                   FillV210Black(payload, picture.frameBytes());
                   slot.reset();  // the next picture is drawn whole
                 } else {
                   picture.Render(shown, flash, slot, payload);
                   // Records the index drawn, which during a freeze differs from the grain's own.
                   slot = TestPicture::SlotContent{shown, flash};
                 }
               });
}

void RunAudioLoop(mxl::mxlFlowWriter writer, const TestTone& tone, mxl::mxlRational rate,
                  const std::atomic<bool>& stop, LoopStats& stats, const Faults& faults) {
  PreferRealTimeScheduling();
  std::size_t maxWindow = 0;
  if (mxl::mxlStatus s = mxl::mxlFlowWriterGetMaxWriteLengthSamples(writer, &maxWindow);
      s != mxl::MXL_STATUS_OK) {
    stats.status = s;
    return;
  }
  // At 48000/1 this gives 480 samples, 10 ms; the minimum of 1 keeps rates below 100 Hz advancing.
  const std::uint64_t batch =
      std::max<std::uint64_t>(1, static_cast<std::uint64_t>(rate.numerator / rate.denominator) / 100);
  std::uint64_t end = mxl::mxlGetCurrentIndex(&rate) - batch;  // the first window ends at the present
  while (SleepUntilTai(mxl::mxlIndexToTimestamp(&rate, end + batch), stop)) {
    const std::uint64_t now = mxl::mxlGetCurrentIndex(&rate);
    // Keeps the unsigned subtraction below from wrapping if the clock has stepped back.
    if (now <= end) continue;
    std::uint64_t count = now - end;
    // Counts one per late window, not per sample: at 48 kHz, when more than 960 samples have piled
    // up.
    if (count > 2 * batch) ++stats.late;
    if (count > maxWindow)
      count = std::min<std::uint64_t>(batch, maxWindow);  // skip what can no longer be read
    mxl::mxlMutableWrappedMultiBufferSlice window;
    mxl::mxlStatus s = mxl::mxlFlowWriterOpenSamples(writer, now, count, &window);
    if (s != mxl::MXL_STATUS_OK) {
      stats.status = s;
      return;
    }
    tone.Fill(now, count, window);
    // Judged by the window's last sample, so a window straddling the start is silenced whole.
    if (faults.silenceFromTai && mxl::mxlIndexToTimestamp(&rate, now) >= *faults.silenceFromTai) {
      for (std::size_t c = 0; c < window.count; ++c) {
        for (const auto& f : window.base.fragments) {
          // Channels lie stride bytes apart, and each fragment's size is the byte length for one
          // channel; zero bytes read as 0.0f.
          std::memset(static_cast<std::uint8_t*>(f.pointer) + c * window.stride, 0, f.size);
        }
      }
    }
    s = mxl::mxlFlowWriterCommitSamples(writer);
    if (s != mxl::MXL_STATUS_OK) {
      stats.status = s;
      return;
    }
    stats.written += count;
    // Moves to the present even when the window was shortened, so skipped samples are not made up
    // later.
    end = now;
  }
}

}  // namespace lumetta::testsrc
