#pragma once
// The one logger: lines to standard error, each starting with the local "YYYY/MM/DD HH:MM:SS ".
// Standard output is never written by it. A message's control characters are written as '?'
// (base::PrintableText), so a flow label holding a newline cannot forge a line.
#include <string_view>

#include <fmt/format.h>

namespace lumetta::base {

void LogLine(std::string_view message);
// Writes the line and ends the process at once with status 1, without clean-ups.
[[noreturn]] void FatalLine(std::string_view message);

template <class... A>
void Logf(fmt::format_string<A...> f, A&&... args) {
  LogLine(fmt::format(f, std::forward<A>(args)...));
}

template <class... A>
[[noreturn]] void Fatalf(fmt::format_string<A...> f, A&&... args) {
  FatalLine(fmt::format(f, std::forward<A>(args)...));
}

}  // namespace lumetta::base
