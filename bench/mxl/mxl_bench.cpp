// MXL costs: the cross-process wake-up (a writer process commits, a blocked reader returns), the
// per-call cost of reading and writing grains and samples, and of probing a flow's presence.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "mxl/api.hpp"
#include "mxl/flow_presence.hpp"

namespace lumetta::mxl {
namespace {

// The flow definitions embed these ids and the readers open by them, so a writer and reader meet
// only while both use the same constant.
constexpr const char* kVideoId = "6c0e5b7a-2f1d-4e8b-9a3c-5d7e9f1b3a01";
constexpr const char* kAudioId = "6c0e5b7a-2f1d-4e8b-9a3c-5d7e9f1b3a02";

// CLOCK_MONOTONIC is one clock for the whole machine, so a stamp taken in the writer process can
// be subtracted from a reading in the parent.
std::int64_t monotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The doubled braces are fmt's escape for literal ones; only the id and the two sizes are filled
// in.
std::string videoDef(int w, int h) {
  return fmt::format(
      R"({{"id":"{}","label":"Bench","format":"urn:x-nmos:format:video","media_type":"video/v210",
"tags":{{"urn:x-nmos:tag:grouphint/v1.0":["Bench:Video"]}},"grain_rate":{{"numerator":50,"denominator":1}},
"frame_width":{},"frame_height":{}}})",
      kVideoId, w, h);
}

std::string audioDef() {
  return fmt::format(R"({{"id":"{}","label":"Bench","format":"urn:x-nmos:format:audio",
"tags":{{"urn:x-nmos:tag:grouphint/v1.0":["Bench:Audio"]}},"sample_rate":{{"numerator":48000}},
"channel_count":2,"bit_depth":32}})",
                     kAudioId);
}

// A fresh directory in shared memory for each benchmark, removed with its contents on scope exit.
// Declared first in each benchmark, it outlives the instances that use its path.
struct Domain {
  Domain() {
    // mkdtemp writes the final name over the X's, so this must be a writable array, not a pointer
    // to a literal.
    char tmpl[] = "/dev/shm/lumetta-mxl-bench-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Domain() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

// Waits up to 10 s for one byte. Timeout, error and a closed pipe all give 0, which callers tell
// apart from the 'r' and 'g' they expect.
char readByte(int fd) {
  pollfd p{fd, POLLIN, 0};
  char c = 0;
  if (poll(&p, 1, 10'000) == 1 && read(fd, &c, 1) == 1) return c;
  return 0;
}

// The writer process: on each byte from the parent, waits a moment (so the reader is parked in its
// wait), stamps the grain with the monotonic time and commits it.
int wakeWriter(const std::string& domain, int in, int out) {
  mxlInstance inst = mxlCreateInstance(domain.c_str(), nullptr);
  mxlFlowWriter w = nullptr;
  if (!inst ||
      mxlCreateFlowWriter(inst, videoDef(64, 8).c_str(), nullptr, &w, nullptr, nullptr) != MXL_STATUS_OK) {
    return 1;
  }
  // Sent only once the flow exists, so the parent can open its reader as soon as it has this byte.
  char ready = 'r';
  if (write(out, &ready, 1) != 1) return 1;
  // Counts from 1 in step with the parent's index: the n-th 'g' commits grain n, the one the
  // parent is then waiting for.
  for (std::uint64_t i = 1;; ++i) {
    // The parent closing its end of the pipe reads as 0 here and ends the loop normally.
    if (readByte(in) != 'g') break;
    timespec pause{0, 2'000'000};
    nanosleep(&pause, nullptr);
    mxlGrainInfo info;
    std::uint8_t* payload = nullptr;
    if (mxlFlowWriterOpenGrain(w, i, &info, &payload) != MXL_STATUS_OK) return 1;
    info.flags = 0;
    info.validSlices = info.totalSlices;
    // Taken after the pause and the open, so the latency holds neither; it does include the copy
    // of the stamp and the commit call.
    const std::int64_t t = monotonicNs();
    std::memcpy(payload, &t, sizeof t);
    if (mxlFlowWriterCommitGrain(w, &info) != MXL_STATUS_OK) return 1;
  }
  mxlReleaseFlowWriter(inst, w);
  mxlDestroyInstance(inst);
  return 0;
}

// The fork comes before any MXL call, so each process creates its own instance on the shared
// directory. Bytes on one pipe ask for grains, the other reports readiness, and the latency
// travels inside the grain's payload.
void BM_CrossProcessWakeUp(benchmark::State& state) {
  Domain d;
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) return state.SkipWithError("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    // While the child held its own copy of this write end, the parent's close would never show up
    // as end of file.
    close(down[1]);
    close(up[0]);
    // _exit skips destructors, so the child does not remove the directory the parent is still
    // using.
    _exit(wakeWriter(d.path, down[0], up[1]));
  }
  close(down[0]);
  // With the parent's copy closed, a writer that exits early ends the wait below at once instead
  // of after 10 s.
  close(up[1]);
  if (readByte(up[0]) != 'r') return state.SkipWithError("writer did not start");
  mxlInstance inst = mxlCreateInstance(d.path.c_str(), nullptr);
  mxlFlowReader r = nullptr;
  mxlCreateFlowReader(inst, kVideoId, nullptr, &r);

  std::vector<double> latencies;
  std::uint64_t index = 1;
  for (auto _ : state) {
    char go = 'g';
    if (write(down[1], &go, 1) != 1) return state.SkipWithError("pipe");
    mxlGrainInfo info;
    const std::uint8_t* payload = nullptr;
    // Blocks for at most 5 s, given in nanoseconds; the writer's 2 ms pause normally falls inside
    // this wait.
    if (mxlFlowReaderGetGrain(r, index++, 5'000'000'000ULL, &info, &payload) != MXL_STATUS_OK) {
      return state.SkipWithError("read failed");
    }
    const std::int64_t now = monotonicNs();
    std::int64_t committed = 0;
    std::memcpy(&committed, payload, sizeof committed);
    const double seconds = static_cast<double>(now - committed) * 1e-9;
    latencies.push_back(seconds);
    // Only commit to return is reported; the pipe write and the writer's pause stay out of the
    // figure.
    state.SetIterationTime(seconds);
  }
  // Must come before waitpid: it is what tells the writer to stop.
  close(down[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  close(up[0]);
  mxlReleaseFlowReader(inst, r);
  mxlDestroyInstance(inst);
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["median_us"] = latencies[latencies.size() / 2] * 1e6;
    // With 1000 samples this is element 990 of the sorted list; the integer division stays below
    // the size for any non-empty list.
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100] * 1e6;
    state.counters["max_us"] = latencies.back() * 1e6;
  }
}
// The count is fixed because manual time sees only the latencies, while each turn really takes at
// least 2 ms, so 1000 turns last over 2 s.
BENCHMARK(BM_CrossProcessWakeUp)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

// A ready grain read without waiting (the reader's steady-state cost per frame, 1080p).
void BM_GetGrainNonBlocking(benchmark::State& state) {
  Domain d;
  mxlInstance inst = mxlCreateInstance(d.path.c_str(), nullptr);
  mxlFlowWriter w = nullptr;
  mxlCreateFlowWriter(inst, videoDef(1920, 1080).c_str(), nullptr, &w, nullptr, nullptr);
  mxlGrainInfo info;
  std::uint8_t* p = nullptr;
  // One grain is committed before the loop, and each turn reads that same index 100, so no read
  // has to wait for a writer.
  mxlFlowWriterOpenGrain(w, 100, &info, &p);
  info.validSlices = info.totalSlices;
  mxlFlowWriterCommitGrain(w, &info);
  mxlFlowReader r = nullptr;
  mxlCreateFlowReader(inst, kVideoId, nullptr, &r);
  for (auto _ : state) {
    const std::uint8_t* payload = nullptr;
    benchmark::DoNotOptimize(mxlFlowReaderGetGrainNonBlocking(r, 100, &info, &payload));
    benchmark::DoNotOptimize(payload);
  }
  // Reader and writer belong to the instance and are released before it.
  mxlReleaseFlowReader(inst, r);
  mxlReleaseFlowWriter(inst, w);
  mxlDestroyInstance(inst);
}
BENCHMARK(BM_GetGrainNonBlocking);

// Open and commit of a grain without touching the payload: the library's share of a writer's frame.
void BM_OpenCommitGrain(benchmark::State& state) {
  Domain d;
  mxlInstance inst = mxlCreateInstance(d.path.c_str(), nullptr);
  mxlFlowWriter w = nullptr;
  mxlCreateFlowWriter(inst, videoDef(1920, 1080).c_str(), nullptr, &w, nullptr, nullptr);
  // Each turn opens the next index, as a writer advancing frame by frame would.
  std::uint64_t i = 1;
  for (auto _ : state) {
    mxlGrainInfo info;
    std::uint8_t* p = nullptr;
    mxlFlowWriterOpenGrain(w, i++, &info, &p);
    info.flags = 0;
    info.validSlices = info.totalSlices;
    benchmark::DoNotOptimize(mxlFlowWriterCommitGrain(w, &info));
  }
  mxlReleaseFlowWriter(inst, w);
  mxlDestroyInstance(inst);
}
BENCHMARK(BM_OpenCommitGrain);

// A 10 ms stereo batch read without waiting.
void BM_GetSamplesNonBlocking(benchmark::State& state) {
  Domain d;
  mxlInstance inst = mxlCreateInstance(d.path.c_str(), nullptr);
  mxlFlowWriter w = nullptr;
  mxlCreateFlowWriter(inst, audioDef().c_str(), nullptr, &w, nullptr, nullptr);
  mxlMutableWrappedMultiBufferSlice ms;
  // 480 samples at the definition's 48,000 per second make the 10 ms. Their content is left unset
  // since only the call is timed, and the loop asks for this same index and count.
  mxlFlowWriterOpenSamples(w, 48'000, 480, &ms);
  mxlFlowWriterCommitSamples(w);
  mxlFlowReader r = nullptr;
  mxlCreateFlowReader(inst, kAudioId, nullptr, &r);
  for (auto _ : state) {
    mxlWrappedMultiBufferSlice s;
    benchmark::DoNotOptimize(mxlFlowReaderGetSamplesNonBlocking(r, 48'000, 480, &s));
  }
  mxlReleaseFlowReader(inst, r);
  mxlReleaseFlowWriter(inst, w);
  mxlDestroyInstance(inst);
}
BENCHMARK(BM_GetSamplesNonBlocking);

// One look of a worker waiting for its flow to come back (every 50 ms while it waits).
void BM_ProbeFlow(benchmark::State& state) {
  Domain d;
  mxlInstance inst = mxlCreateInstance(d.path.c_str(), nullptr);
  mxlFlowWriter w = nullptr;
  mxlCreateFlowWriter(inst, videoDef(1920, 1080).c_str(), nullptr, &w, nullptr, nullptr);
  // The writer stays open throughout, so each probe meets a flow that exists and has a writer.
  for (auto _ : state) benchmark::DoNotOptimize(ProbeFlow(d.path, kVideoId));
  mxlReleaseFlowWriter(inst, w);
  mxlDestroyInstance(inst);
}
BENCHMARK(BM_ProbeFlow);

}  // namespace
}  // namespace lumetta::mxl
