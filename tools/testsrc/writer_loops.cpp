#include "writer_loops.hpp"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace lumetta::testsrc {

namespace {
constexpr std::uint64_t kMaxSleepNs = 100'000'000;  // how soon a stop request is seen
}

void PreferRealTimeScheduling() {
  sched_param p{};
  p.sched_priority = sched_get_priority_min(SCHED_RR);
  pthread_setschedparam(pthread_self(), SCHED_RR, &p);
}

std::uint64_t CurrentFrom(const mxl::mxlRational& rate, std::uint64_t index) {
  const std::uint64_t start = mxl::mxlIndexToTimestamp(&rate, index);
  if (index == 0) return start;
  const std::uint64_t previous = mxl::mxlIndexToTimestamp(&rate, index - 1);
  const std::uint64_t margin = std::min<std::uint64_t>(1'000'000, (start - previous) / 10);
  return previous + (start - previous) / 2 + margin;
}

bool SleepUntilTai(std::uint64_t ts, const std::atomic<bool>& stop) {
  for (;;) {
    if (stop.load()) return false;
    const std::uint64_t now = mxl::mxlGetTime();
    if (now >= ts) return true;
    const std::uint64_t until = std::min(ts, now + kMaxSleepNs);
    timespec t{static_cast<time_t>(until / 1'000'000'000), static_cast<long>(until % 1'000'000'000)};
    clock_nanosleep(CLOCK_TAI, TIMER_ABSTIME, &t, nullptr);
  }
}

void RunVideoLoop(mxl::mxlFlowWriter writer, const TestPicture& picture, const Schedule& schedule,
                  mxl::mxlRational rate, std::uint32_t grainCount, const std::atomic<bool>& stop,
                  LoopStats& stats) {
  PreferRealTimeScheduling();
  std::vector<std::optional<TestPicture::SlotContent>> slots(grainCount);
  std::uint64_t next = mxl::mxlGetCurrentIndex(&rate);
  while (SleepUntilTai(CurrentFrom(rate, next), stop)) {
    const std::uint64_t now = mxl::mxlGetCurrentIndex(&rate);
    if (now < next) continue;  // woke a hair early
    if (now > next) {
      stats.late += now - next;
      next = now;
    }
    mxl::mxlGrainInfo info;
    std::uint8_t* payload = nullptr;
    mxl::mxlStatus s = mxl::mxlFlowWriterOpenGrain(writer, next, &info, &payload);
    if (s != mxl::MXL_STATUS_OK) {
      stats.status = s;
      return;
    }
    auto& slot = slots[next % grainCount];
    const bool flash = schedule.IsFlashGrain(next);
    if (info.grainSize >= picture.frameBytes()) {
      picture.Render(next, flash, slot, payload);
      slot = TestPicture::SlotContent{next, flash};
    }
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

void RunAudioLoop(mxl::mxlFlowWriter writer, const TestTone& tone, mxl::mxlRational rate,
                  const std::atomic<bool>& stop, LoopStats& stats) {
  PreferRealTimeScheduling();
  std::size_t maxWindow = 0;
  if (mxl::mxlStatus s = mxl::mxlFlowWriterGetMaxWriteLengthSamples(writer, &maxWindow);
      s != mxl::MXL_STATUS_OK) {
    stats.status = s;
    return;
  }
  const std::uint64_t batch =
      std::max<std::uint64_t>(1, static_cast<std::uint64_t>(rate.numerator / rate.denominator) / 100);
  std::uint64_t end = mxl::mxlGetCurrentIndex(&rate) - batch;  // the first window ends at the present
  while (SleepUntilTai(mxl::mxlIndexToTimestamp(&rate, end + batch), stop)) {
    const std::uint64_t now = mxl::mxlGetCurrentIndex(&rate);
    if (now <= end) continue;
    std::uint64_t count = now - end;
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
    s = mxl::mxlFlowWriterCommitSamples(writer);
    if (s != mxl::MXL_STATUS_OK) {
      stats.status = s;
      return;
    }
    stats.written += count;
    end = now;
  }
}

}  // namespace lumetta::testsrc
