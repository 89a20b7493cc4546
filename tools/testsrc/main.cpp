// lumetta-testsrc: a real-time MXL writer of a test pattern and a test tone.
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "data_loop.hpp"
#include "flow_defs.hpp"
#include "lumetta/version.hpp"
#include "mxl/api.hpp"
#include "mxl/flow_definition.hpp"
#include "options.hpp"
#include "picture.hpp"
#include "schedule.hpp"
#include "tone.hpp"
#include "writer_loops.hpp"

namespace lumetta::testsrc {
namespace {

constexpr const char* kProgram = "lumetta-testsrc";

// Waits until SIGINT/SIGTERM (blocked in every thread, taken here) or the deadline; 0 = none.
void waitForStop(std::uint64_t deadlineTai, const sigset_t& signals) {
  for (;;) {
    // Each wait lasts at most one second, after which the clock is read again. With 2.5 s left the
    // waits are about 1 s, 1 s and 0.5 s; without a deadline the loop just repeats the one-second
    // wait.
    std::uint64_t waitNs = 1'000'000'000;
    if (deadlineTai != 0) {
      const std::uint64_t now = mxl::mxlGetTime();
      if (now >= deadlineTai) return;
      waitNs = std::min<std::uint64_t>(waitNs, deadlineTai - now);
    }
    timespec t{static_cast<time_t>(waitNs / 1'000'000'000), static_cast<long>(waitNs % 1'000'000'000)};
    // A timeout or an interruption returns -1, which matches neither signal, so the loop goes
    // round and checks the deadline again.
    int sig = sigtimedwait(&signals, nullptr, &t);
    if (sig == SIGINT || sig == SIGTERM) return;
  }
}

// ": <why>" when the library refused a file of an existing flow it was asked to join.
std::string refusalSuffix() {
  std::string why = mxl::mxlLastRefusal();
  return why.empty() ? why : ": " + why;
}

// Returns the exit code along with printing, so a caller can either return it directly or keep it
// in rc and carry on to the cleanup.
int fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return 1;
}

int run(const Options& o) {
  std::error_code ec;
  std::filesystem::create_directories(o.domain, ec);
  if (ec) return fail(fmt::format("create domain {}: {}", o.domain, ec.message()));

  // Signals are taken by the main thread only, so the writer threads never see them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  mxl::mxlInstance inst = mxl::mxlCreateInstance(o.domain.c_str(), nullptr);
  if (inst == nullptr) return fail(fmt::format("cannot open MXL domain {}", o.domain));
  if (std::string problem = mxl::mxlInstanceHistoryProblem(inst); !problem.empty())
    std::fprintf(stderr, "%s: %s\n", kProgram, problem.c_str());

  const mxl::mxlRational videoRate{o.rateNum, o.rateDen};
  const mxl::mxlRational audioRate{o.sampleRate, 1};
  const Schedule schedule(videoRate, audioRate);
  std::unique_ptr<TestPicture> picture;
  std::unique_ptr<TestTone> tone;
  mxl::mxlFlowWriter videoWriter = nullptr, audioWriter = nullptr, dataWriter = nullptr;
  std::uint32_t grainCount = 0;
  int rc = 0;
  const FlowNames names = NamesFor(o.label);

  if (o.video) {
    mxl::mxlFlowConfigInfo cfg{};
    const std::string def = VideoFlowDef(o.videoUuid, o.width, o.height, o.rateNum, o.rateDen, names);
    mxl::mxlStatus s = mxl::mxlCreateFlowWriter(inst, def.c_str(), nullptr, &videoWriter, &cfg, nullptr);
    if (s != mxl::MXL_STATUS_OK) {
      rc = fail(fmt::format("create video flow {}: MXL status {}{}", o.videoUuid, static_cast<int>(s),
                            refusalSuffix()));
    } else if (cfg.common.format != mxl::MXL_DATA_FORMAT_VIDEO ||
               cfg.discrete.sliceSizes[0] != mxl::V210LineStride(o.width)) {
      rc = fail(fmt::format("video flow {} is already written by another writer with another geometry",
                            o.videoUuid));
    } else {
      grainCount = cfg.discrete.grainCount;
      picture = std::make_unique<TestPicture>(o.width, o.height);
    }
  }
  if (rc == 0 && o.audio) {
    mxl::mxlFlowConfigInfo cfg{};
    const std::string def = AudioFlowDef(o.audioUuid, o.channels, o.sampleRate, names);
    mxl::mxlStatus s = mxl::mxlCreateFlowWriter(inst, def.c_str(), nullptr, &audioWriter, &cfg, nullptr);
    if (s != mxl::MXL_STATUS_OK) {
      rc = fail(fmt::format("create audio flow {}: MXL status {}{}", o.audioUuid, static_cast<int>(s),
                            refusalSuffix()));
    } else if (cfg.common.format != mxl::MXL_DATA_FORMAT_AUDIO || cfg.continuous.channelCount != o.channels ||
               cfg.common.grainRate.numerator != o.sampleRate || cfg.common.grainRate.denominator != 1) {
      rc = fail(
          fmt::format("audio flow {} is already written by another writer with another format", o.audioUuid));
    } else {
      tone = std::make_unique<TestTone>(o.channels, o.sampleRate, schedule);
    }
  }

  if (rc == 0 && o.data) {
    mxl::mxlFlowConfigInfo cfg{};
    const std::string def = DataFlowDef(o.dataUuid, o.rateNum, o.rateDen, names);
    mxl::mxlStatus s = mxl::mxlCreateFlowWriter(inst, def.c_str(), nullptr, &dataWriter, &cfg, nullptr);
    if (s != mxl::MXL_STATUS_OK) {
      rc = fail(fmt::format("create data flow {}: MXL status {}{}", o.dataUuid, static_cast<int>(s),
                            refusalSuffix()));
    } else if (cfg.common.format != mxl::MXL_DATA_FORMAT_DATA) {
      rc = fail(
          fmt::format("data flow {} is already written by another writer with another format", o.dataUuid));
    }
  }

  LoopStats videoStats, audioStats, dataStats;
  if (rc == 0) {
    if (o.video) {
      std::printf("%s: video %s: %ux%u v210 at %lld/%lld, in %s\n", kProgram, o.videoUuid.c_str(), o.width,
                  o.height, static_cast<long long>(o.rateNum), static_cast<long long>(o.rateDen),
                  o.domain.c_str());
    }
    if (o.audio) {
      std::printf("%s: audio %s: %u channels float32 at %u Hz, in %s\n", kProgram, o.audioUuid.c_str(),
                  o.channels, o.sampleRate, o.domain.c_str());
    }
    if (dataWriter) {
      std::printf("%s: data %s: time code, CEA-708 captions and AFD at %lld/%lld, in %s\n", kProgram,
                  o.dataUuid.c_str(), static_cast<long long>(o.rateNum), static_cast<long long>(o.rateDen),
                  o.domain.c_str());
    }
    std::fflush(stdout);

    std::atomic<bool> stop{false};
    std::vector<std::thread> loops;
    const std::uint64_t started = mxl::mxlGetTime();
    auto from = [&](const std::optional<std::uint64_t>& s) -> std::optional<std::uint64_t> {
      if (!s) return std::nullopt;
      return started + *s * 1'000'000'000ULL;
    };
    const Faults faults{from(o.silenceFrom), from(o.freezeFrom), from(o.blackFrom)};
    if (picture) {
      loops.emplace_back([&] {
        RunVideoLoop(videoWriter, *picture, schedule, videoRate, grainCount, stop, videoStats, faults);
      });
    }
    if (tone)
      loops.emplace_back([&] { RunAudioLoop(audioWriter, *tone, audioRate, stop, audioStats, faults); });
    const DataFaultTimes dataFaults{from(o.timecodeStopFrom), from(o.timecodeJumpFrom),
                                    from(o.noCaptionsFrom)};
    if (dataWriter)
      loops.emplace_back([&] { RunDataLoop(dataWriter, videoRate, stop, dataStats, dataFaults); });
    const std::uint64_t deadline = o.seconds ? mxl::mxlGetTime() + *o.seconds * 1'000'000'000ULL : 0;
    waitForStop(deadline, signals);
    stop = true;
    for (auto& t : loops) t.join();

    if (videoStats.status != mxl::MXL_STATUS_OK || audioStats.status != mxl::MXL_STATUS_OK) {
      rc = fail(fmt::format("writing failed: MXL status {}", videoStats.status != mxl::MXL_STATUS_OK
                                                                 ? videoStats.status.load()
                                                                 : audioStats.status.load()));
    } else if (dataStats.status != mxl::MXL_STATUS_OK) {
      rc = fail(fmt::format("writing data failed: MXL status {}", dataStats.status.load()));
    }
    std::printf("%s: wrote %llu grains (%llu late) and %llu samples per channel (%llu late batches)\n",
                kProgram, static_cast<unsigned long long>(videoStats.written.load()),
                static_cast<unsigned long long>(videoStats.late.load()),
                static_cast<unsigned long long>(audioStats.written.load()),
                static_cast<unsigned long long>(audioStats.late.load()));
    if (dataWriter) {
      std::printf("%s: wrote %llu data grains (%llu late)\n", kProgram,
                  static_cast<unsigned long long>(dataStats.written.load()),
                  static_cast<unsigned long long>(dataStats.late.load()));
    }
  }
  if (videoWriter) mxl::mxlReleaseFlowWriter(inst, videoWriter);
  if (audioWriter) mxl::mxlReleaseFlowWriter(inst, audioWriter);
  if (dataWriter) mxl::mxlReleaseFlowWriter(inst, dataWriter);
  mxl::mxlDestroyInstance(inst);
  return rc;
}

}  // namespace
}  // namespace lumetta::testsrc

int main(int argc, char** argv) {
  using namespace lumetta::testsrc;
  std::vector<std::string> args(argv + 1, argv + argc);
  auto opts = ParseOptions(args);
  // Exit code 2 marks a bad command line, 1 a failure while running.
  if (!opts) {
    std::fprintf(stderr, "%s: %s\n\n%s", kProgram, opts.error().Text().c_str(), UsageText().c_str());
    return 2;
  }
  if (opts->help) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (opts->version) {
    // The version has a length but need not end in a null character, so the precision limits what
    // printf reads.
    std::printf("%s %.*s\n", kProgram, static_cast<int>(lumetta::kVersion.size()), lumetta::kVersion.data());
    return 0;
  }
  return run(*opts);
}
