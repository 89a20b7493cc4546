#pragma once
// Names the calling thread as `top -H`, perf and /proc/PID/task/TID/comm show it, so an engineer
// can tell which part of the monitor spends the CPU (a tile's feed, a meter, the present thread).
// The kernel keeps at most 15 bytes: a longer name is cut there. Naming is best effort and never
// fails the thread.
#include <cstddef>
#include <string_view>

namespace lumetta::base {

inline constexpr std::size_t kThreadNameMax = 15;

void NameThisThread(std::string_view name);

}  // namespace lumetta::base
