#pragma once
// One-shot timers and periodic tickers that deliver the firing time on a channel of capacity 1,
// like Go's time.Timer and time.Ticker.
//
//   Timer t(500ms);
//   Select().Recv(t.C(), [&](auto) { ... }).Done(tok, [&] { ... }).Wait();
//   if (!t.Stop()) t.C().TryRecv();   // stopped too late: discard the pending value, never waits
//
// Once Stop returns, the timer's channel holds its value if and only if it fired and nobody took the
// value yet; no value from that arming arrives later. Reset discards such a value, so what arrives
// after a Reset is always the new firing.
//
// A ticker whose receiver is late delivers one tick, not a queue of them.
//
// Both run on the clock they are given (the system clock unless a test gives a FakeClock), and the
// value delivered is that clock's monotonic time at the firing.
#include <chrono>
#include <cstdint>
#include <memory>

#include "base/chan.hpp"
#include "base/clock.hpp"

namespace lumetta::base {

using SteadyTime = std::chrono::steady_clock::time_point;

class Timer {
 public:
  explicit Timer(std::chrono::nanoseconds d, const Clock& clock = SystemClock());
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  const Chan<SteadyTime>& C() const { return ch_; }
  // True when this call stopped the timer before it fired.
  bool Stop();
  // Stops the timer (see Stop), discards a value it left unread and starts it again for d; true when
  // it had been pending.
  bool Reset(std::chrono::nanoseconds d);

  struct State;  // shared with the timer thread

 private:
  void arm(std::chrono::nanoseconds d);
  const Clock* clock_;
  Chan<SteadyTime> ch_{1};
  std::shared_ptr<State> state_;
};

class Ticker {
 public:
  explicit Ticker(std::chrono::nanoseconds period, const Clock& clock = SystemClock());
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  const Chan<SteadyTime>& C() const { return ch_; }
  void Stop();

  struct State;  // shared with the timer thread

 private:
  Chan<SteadyTime> ch_{1};
  std::shared_ptr<State> state_;
};

}  // namespace lumetta::base
