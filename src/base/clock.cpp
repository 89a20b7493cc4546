/*
 * Reads the system's wall and steady clocks behind the Clock interface, through one stateless
 * instance that every caller shares.
 */
#include "base/clock.hpp"

namespace lumetta::base {

namespace {
class RealClock final : public Clock {
 public:
  WallTime Now() const override { return std::chrono::system_clock::now(); }
  SteadyTime Monotonic() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

const Clock& SystemClock() {
  static const RealClock clock;
  return clock;
}

}  // namespace lumetta::base
