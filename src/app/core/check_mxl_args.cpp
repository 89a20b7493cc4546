#include "app/core/check_mxl_args.hpp"

#include <sys/stat.h>

#include <string_view>

#include <fmt/format.h>

#include "app/core/cli_help.hpp"
#include "app/core/feed_input_check.hpp"

namespace lumetta::app {

namespace {

bool checkFeed(std::string_view feed, const std::string& domain, const std::string& uuid, std::ostream& err) {
  // Without a UUID there is no feed to check, so a domain given alone passes here even if it does
  // not exist.
  if (uuid.empty()) return true;
  if (domain.empty()) {
    err << fmt::format("{} domain is required when its UUID is configured\n", feed);
    printUsage(err);
    return false;
  }
  if (!checkDomainDirectory(feed, domain, err)) return false;
  // Readers could never open it: said now instead of retried for ever as "mxl: invalid argument".
  if (!isFlowUUID(uuid)) {
    err << fmt::format("Invalid {} flow UUID: {}\n", feed, uuid) << notAFlowUUIDMessage(uuid) << '\n'
        << fmt::format("The flows of the domain: lumetta --list-flows --{}-domain {}\n", feed, domain);
    printUsage(err);
    return false;
  }
  return true;
}

}  // namespace

bool checkDomainDirectory(std::string_view feed, const std::string& domain, std::ostream& err) {
  // Any existing directory passes: the file-system type is not checked.
  struct stat st {};
  // A path that stat cannot reach, for whatever reason, gets the same message as one that is a
  // plain file.
  if (::stat(domain.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    reportInvalidDomain(feed, domain, err);
    return false;
  }
  return true;
}

void reportInvalidDomain(std::string_view feed, const std::string& domain, std::ostream& err) {
  err << fmt::format("Invalid {} MXL domain: {}\n", feed, domain) << "Domain must be a directory in tmpfs\n";
  printUsage(err);
}

bool checkMXLargs(const appArgs& args, std::ostream& err) {
  if (!checkFeed("video", args.VideoDomain, args.VideoFlowId, err)) return false;
  // Every tile's UUID, beyond the first: all share the video domain.
  for (std::size_t i = 1; i < args.VideoFlowIds.size(); ++i) {
    if (!checkFeed("video", args.VideoDomain, args.VideoFlowIds[i], err)) return false;
  }
  return checkFeed("audio", args.AudioDomain, args.AudioFlowId, err) &&
         checkFeed("data", args.DataDomain, args.DataFlowId, err);
}

}  // namespace lumetta::app
