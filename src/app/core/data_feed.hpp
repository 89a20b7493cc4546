#pragma once
// Which ancillary data flow the monitor follows: the one --data names (in --data-domain, else -d),
// or else the data flow that shares the video flow's group hint in the video's domain.
#include <optional>
#include <string>
#include <vector>

#include "app/core/app_args.hpp"
#include "app/core/flow_list_refresher.hpp"
#include "mxl/flow_listing.hpp"
#include "playback/config.hpp"

namespace lumetta::app {

// The data flow (format data or media type video/smpte291) of the listing whose group name is the
// video flow's; the first by id when several are, nothing when the video flow has no group or is
// not listed.
std::optional<std::string> groupDataFlow(const std::vector<mxl::FlowSummary>& flows,
                                         const std::string& videoUUID);

// The data flow of a tile's group, from the listing of the tile's domain: an active feed, or an
// inactive one when the tile has no flow, its domain is not listed or its group has no data flow.
playback::FeedConfig groupDataFeed(const FlowListSnapshot& listing, const playback::FeedConfig& tile);

// What a tile's data slot, last told `told`, is to be told when its group's data flow is `want`
// (inactive: none): the new flow, an inactive copy of the old one to stop it, or nothing.
std::optional<playback::FeedConfig> nextTileDataFeed(const playback::FeedConfig& told,
                                                     const playback::FeedConfig& want);

// The data feed to start with: --data as given, else the video's group's data flow found in the
// video's domain now, else an inactive feed.
playback::FeedConfig firstDataFeed(const appArgs& args);

}  // namespace lumetta::app
