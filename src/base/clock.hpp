#pragma once
// Wall and monotonic time behind an interface, so components that measure time can be given a fake.
#include <chrono>
#include <mutex>

namespace lumetta::base {

using WallTime = std::chrono::system_clock::time_point;
using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime Now() const = 0;
  virtual SteadyTime Monotonic() const = 0;
};

// The process's real clocks.
const Clock& SystemClock();

// A clock that moves only when told; safe to read and move from several threads.
class FakeClock final : public Clock {
 public:
  FakeClock() = default;
  FakeClock(WallTime wall, SteadyTime mono) : wall_(wall), mono_(mono) {}

  WallTime Now() const override {
    std::lock_guard lk(mu_);
    return wall_;
  }
  SteadyTime Monotonic() const override {
    std::lock_guard lk(mu_);
    return mono_;
  }
  // Moves both clocks forward by d.
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard lk(mu_);
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
    mono_ += d;
  }

 private:
  mutable std::mutex mu_;
  WallTime wall_{};
  SteadyTime mono_{};
};

}  // namespace lumetta::base
