#pragma once
// The help text of --help and the short usage that follows command-line errors.
#include <ostream>
#include <string_view>

#include "app/core/option_parser.hpp"

namespace lumetta::app {

// "Usage: lumetta [-d <domain>] [-v <uuid>] [-a <uuid>] [options]"
inline constexpr std::string_view kUsageLine =
    "Usage: lumetta [-d <domain>] [-v <uuid>] [-a <uuid>] [options]";

// The banner: the program's name and version, one line.
void printVersion(std::ostream& out);
// The banner and usage lines to out, then the option listing to err.
void printCliHelp(const OptionParser& options, std::ostream& out, std::ostream& err);
// The usage line and the hint to try -h.
void printUsage(std::ostream& w);

}  // namespace lumetta::app
