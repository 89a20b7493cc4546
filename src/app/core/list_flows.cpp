#include "app/core/list_flows.hpp"

#include <string>
#include <utility>
#include <vector>

#include "app/core/check_mxl_args.hpp"
#include "app/core/cli_help.hpp"
#include "app/core/flow_listing_text.hpp"
#include "mxl/flow_listing.hpp"

namespace lumetta::app {

int listFlows(const appArgs& args, std::ostream& out, std::ostream& err) {
  std::vector<std::pair<std::string_view, std::string>> domains;
  if (!args.VideoDomain.empty()) domains.emplace_back("video", args.VideoDomain);
  if (!args.AudioDomain.empty() && args.AudioDomain != args.VideoDomain)
    domains.emplace_back("audio", args.AudioDomain);
  if (domains.empty()) {
    err << "--list-flows needs a domain: -d, --video-domain or --audio-domain\n";
    printUsage(err);
    return 2;
  }
  // Every domain is checked before anything is printed, so a failure leaves no half listing.
  std::vector<std::vector<mxl::FlowSummary>> listed;
  for (const auto& [feed, domain] : domains) {
    if (!checkDomainDirectory(feed, domain, err)) return 2;
    auto flows = mxl::ListFlows(domain);
    if (!flows) {
      // An existing directory that cannot be read: the reason, then the same texts.
      err << flows.error().Text() << '\n';
      reportInvalidDomain(feed, domain, err);
      return 2;
    }
    listed.push_back(std::move(*flows));
  }
  for (std::size_t i = 0; i < domains.size(); ++i) {
    // Two domains: each block is headed by its directory so the lines can be told apart.
    if (domains.size() > 1) out << domains[i].second << ":\n";
    out << flowListing(std::move(listed[i]));
  }
  out.flush();
  return 0;
}

}  // namespace lumetta::app
