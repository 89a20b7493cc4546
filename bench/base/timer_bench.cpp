// Costs of arming timers and deadlines on the system clock: every wait, retry pause and frame
// deadline pays them.
#include <chrono>

#include <benchmark/benchmark.h>

#include "base/timer.hpp"
#include "base/token.hpp"

namespace lumetta::base {
namespace {

using namespace std::chrono_literals;

// A wait that ends before its time: armed on the timer thread's queue, then taken off it.
void BM_TimerArmAndStop(benchmark::State& state) {
  for (auto _ : state) {
    Timer t(1h);
    benchmark::DoNotOptimize(t.Stop());
  }
}
BENCHMARK(BM_TimerArmAndStop);

void BM_TimerReset(benchmark::State& state) {
  Timer t(1h);
  for (auto _ : state) benchmark::DoNotOptimize(t.Reset(1h));
}
BENCHMARK(BM_TimerReset);

// A per-attempt deadline token made and cancelled before its time.
void BM_DeadlineTokenMakeAndCancel(benchmark::State& state) {
  auto [root, cancelRoot] = WithCancel(Token{});
  for (auto _ : state) {
    auto [tok, cancel] = WithTimeout(root, 1h);
    cancel();
    benchmark::DoNotOptimize(tok.Err());
  }
  cancelRoot();
}
BENCHMARK(BM_DeadlineTokenMakeAndCancel);

// A zero wait, as a retry without delay makes it.
void BM_PauseZero(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Token{}.WaitFor(0ns));
}
BENCHMARK(BM_PauseZero);

}  // namespace
}  // namespace lumetta::base
