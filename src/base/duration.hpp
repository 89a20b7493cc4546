#pragma once
// The compact duration form used in texts and files ("1h2m3s", "1.5s", "500ms", "1.5µs", "0s"),
// with the grammar of Go's durations: an optional sign, then one or more decimal numbers (with an
// optional fraction) each followed by a unit of ns, us, µs (U+00B5 or U+03BC), ms, s, m or h.
#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace lumetta::base {

using Duration = std::chrono::nanoseconds;

std::string FormatDuration(Duration d);
Result<Duration> ParseDuration(std::string_view text);

}  // namespace lumetta::base
