// Costs of the channel primitives the playback threads are built on.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/chan.hpp"
#include "base/select.hpp"
#include "base/token.hpp"

namespace lumetta::base {
namespace {

using Clock = std::chrono::steady_clock;

// Reports the median and 99th percentile of per-iteration samples, in microseconds.
void reportPercentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// One round trip: this thread sends on a rendezvous channel, an echo thread receives the value and
// sends it back on another rendezvous channel, this thread receives it.
void BM_RendezvousRoundTrip(benchmark::State& state) {
  Chan<std::uint64_t> ping(0), pong(0);
  std::thread echo([&] {
    while (auto v = ping.Recv()) pong.Send(*v);
  });
  std::vector<double> samples;
  samples.reserve(1 << 20);
  std::uint64_t i = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ping.Send(i);
    auto back = pong.Recv();
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(back);
    if (samples.size() < samples.capacity()) {
      samples.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    ++i;
  }
  ping.Close();
  echo.join();
  reportPercentiles(state, samples);
}
BENCHMARK(BM_RendezvousRoundTrip)->UseRealTime()->MinTime(2.0);

// A one-way hand-off stream: the receiving thread takes values as fast as the sender gives them.
void BM_RendezvousHandOff(benchmark::State& state) {
  Chan<std::uint64_t> ch(0);
  std::thread receiver([&] {
    while (ch.Recv()) {
    }
  });
  std::uint64_t i = 0;
  for (auto _ : state) ch.Send(i++);
  ch.Close();
  receiver.join();
}
BENCHMARK(BM_RendezvousHandOff)->UseRealTime()->MinTime(1.0);

// Select over four idle cases (two empty channels, a full buffered channel to send on, a live
// token) plus one ready case, uncontended.
struct IdleCases {
  Chan<int> emptyA{0}, emptyB{4}, full{1};
  std::pair<Token, CancelFunc> live = WithCancel(Token{});
  IdleCases() { full.Send(0); }
  ~IdleCases() { live.second(); }
};

// The ready case is an ended token's Done, ready every time without refilling.
void BM_SelectFourIdleOneReadyDone(benchmark::State& state) {
  IdleCases idle;
  auto [ended, cancel] = WithCancel(Token{});
  cancel();
  for (auto _ : state) {
    int idx = Select()
                  .Recv(idle.emptyA, [](std::optional<int>) {})
                  .Recv(idle.emptyB, [](std::optional<int>) {})
                  .Send(idle.full, 1, [] {})
                  .Done(idle.live.first, [] {})
                  .Done(ended, [] {})
                  .Wait();
    benchmark::DoNotOptimize(idx);
  }
}
BENCHMARK(BM_SelectFourIdleOneReadyDone);

// The ready case is a receive of a value; each iteration first puts the value in (TrySend), so the
// figure is an upper bound for the select itself.
void BM_SelectFourIdleOneReadyValue(benchmark::State& state) {
  IdleCases idle;
  Chan<int> ready(1);
  int got = 0;
  for (auto _ : state) {
    ready.TrySend(1);
    int idx = Select()
                  .Recv(idle.emptyA, [](std::optional<int>) {})
                  .Recv(idle.emptyB, [](std::optional<int>) {})
                  .Send(idle.full, 1, [] {})
                  .Done(idle.live.first, [] {})
                  .Recv(ready, [&](std::optional<int> v) { got += *v; })
                  .Wait();
    benchmark::DoNotOptimize(idx);
  }
  benchmark::DoNotOptimize(got);
}
BENCHMARK(BM_SelectFourIdleOneReadyValue);

// For scale: the same value through TrySend and TryRecv without a select.
void BM_BufferedTrySendTryRecv(benchmark::State& state) {
  Chan<int> ch(1);
  for (auto _ : state) {
    ch.TrySend(1);
    auto v = ch.TryRecv();
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_BufferedTrySendTryRecv);

}  // namespace
}  // namespace lumetta::base
