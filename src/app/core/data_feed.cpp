/*
 * Finds the data flow that belongs to a video by matching group names in a listing. groupDataFlow
 * does the search; groupDataFeed runs it on a snapshot already taken, firstDataFeed on a listing
 * it makes itself. nextTileDataFeed compares the wanted feed with the last one told and yields a
 * message only when they differ in effect.
 */
#include "app/core/data_feed.hpp"

#include "mxl/records.hpp"
#include "mxl/uuid.hpp"

namespace lumetta::app {

std::optional<std::string> groupDataFlow(const std::vector<mxl::FlowSummary>& flows,
                                         const std::string& videoUUID) {
  const auto video = mxl::Uuid::Parse(videoUUID);  // the listing's ids are canonical
  if (!video) return std::nullopt;
  std::string group;
  for (const auto& f : flows) {
    if (f.id == video->Text()) group = mxl::FlowGroupName(f);
  }
  if (group.empty()) return std::nullopt;
  std::optional<std::string> found;
  for (const auto& f : flows) {
    const bool data = f.format == mxl::MXL_DATA_FORMAT_DATA || f.mediaType == "video/smpte291";
    // Keeping the smallest id makes the choice independent of listing order: of "b2" and "a1",
    // "a1" wins either way.
    if (data && f.error.empty() && mxl::FlowGroupName(f) == group && (!found || f.id < *found)) found = f.id;
  }
  return found;
}

playback::FeedConfig groupDataFeed(const FlowListSnapshot& listing, const playback::FeedConfig& tile) {
  if (tile.UUID.empty()) return {};
  for (const DomainFlows& d : listing.domains) {
    if (d.domain != tile.Domain) continue;
    if (auto id = groupDataFlow(d.flows, tile.UUID)) return playback::FeedConfig{tile.Domain, *id, true};
  }
  return {};
}

std::optional<playback::FeedConfig> nextTileDataFeed(const playback::FeedConfig& told,
                                                     const playback::FeedConfig& want) {
  if (want.Active) {
    if (want == told) return std::nullopt;
    return want;
  }
  if (!told.Active) return std::nullopt;
  // The stop keeps the old domain and id and clears only Active; once it has become `told`, the
  // check above returns nothing, so it is not repeated.
  playback::FeedConfig stop = told;
  stop.Active = false;
  return stop;
}

playback::FeedConfig firstDataFeed(const appArgs& args) {
  if (!args.DataFlowId.empty()) return playback::FeedConfig{args.DataDomain, args.DataFlowId, true};
  if (args.VideoFlowId.empty() || args.VideoDomain.empty()) return {};
  auto flows = mxl::ListFlows(args.VideoDomain);
  if (!flows) return {};
  auto id = groupDataFlow(*flows, args.VideoFlowId);
  if (!id) return {};
  return playback::FeedConfig{args.VideoDomain, *id, true};
}

}  // namespace lumetta::app
