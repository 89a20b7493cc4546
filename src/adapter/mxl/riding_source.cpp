/*
 * Gives the system clock's monotonic time in the form nowFunc takes.
 */
#include "adapter/mxl/riding_source.hpp"

#include "base/clock.hpp"

namespace lumetta::adapter::mxl {

base::SteadyTime monotonicNow() {
  return base::SystemClock().Monotonic();
}

}  // namespace lumetta::adapter::mxl
