#pragma once
// The domain checks of the feeds named on the command line.
#include <ostream>
#include <string>
#include <string_view>

#include "app/core/app_args.hpp"

namespace lumetta::app {

// Checks the video feed, then the audio feed, each only when its UUID is set, against its domain
// (after the fall-back to --domain): the domain must be given and must be an existing directory
// (symbolic links followed), and the UUID must be one a reader can parse. On the first failure writes the
// message and the short usage to err and returns false; the caller ends the process with status 2.
bool checkMXLargs(const appArgs& args, std::ostream& err);

// The directory check of one feed's domain with the same texts ("Invalid video MXL domain: ...",
// "Domain must be a directory in tmpfs", the short usage); false when it failed.
bool checkDomainDirectory(std::string_view feed, const std::string& domain, std::ostream& err);

// Writes those texts for a domain that failed some other way.
void reportInvalidDomain(std::string_view feed, const std::string& domain, std::ostream& err);

}  // namespace lumetta::app
