/*
 * Writes the banner, the full help and the short usage, the last two sharing kUsageLine so that
 * their first line stays the same.
 */
#include "app/core/cli_help.hpp"

#include <fmt/format.h>

#include "app/core/app_args.hpp"

namespace lumetta::app {

void printVersion(std::ostream& out) {
  out << fmt::format("{} {}\n", kAppName, kAppVersion);
}

void printCliHelp(const OptionParser& options, std::ostream& out, std::ostream& err) {
  printVersion(out);
  out << kUsageLine << '\n'
      << "                  [-g <gpu-id>] [-p <playback-id>] [--verbose]\n"
      << "   or: lumetta [--playlist <playlist.json>]\n"
      << "   or: lumetta [--list-playback] [--list-gpu]\n"
      << "   or: lumetta (and set everything in GUI)\n"
      << '\n';
  // Flushed before err is written, so the usage lines come ahead of the option listing when both
  // streams show on one terminal.
  out.flush();
  err << options.Listing();
  err.flush();
}

void printUsage(std::ostream& w) {
  w << kUsageLine << '\n' << "Try 'lumetta -h' for more information.\n";
  w.flush();
}

}  // namespace lumetta::app
