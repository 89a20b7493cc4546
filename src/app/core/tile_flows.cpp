#include "app/core/tile_flows.hpp"

#include <algorithm>
#include <cctype>

#include "base/printable_text.hpp"

namespace lumetta::app {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

const DomainFlows* domainOf(const FlowListSnapshot& flows, const std::string& domain) {
  auto it = std::find_if(flows.domains.begin(), flows.domains.end(),
                         [&](const DomainFlows& d) { return d.domain == domain; });
  return it == flows.domains.end() ? nullptr : &*it;
}

const mxl::FlowSummary* listed(const FlowListSnapshot& flows, const playback::FeedConfig& feed) {
  const DomainFlows* d = domainOf(flows, feed.Domain);
  if (!d) return nullptr;
  const std::string id = lower(feed.UUID);
  auto it =
      std::find_if(d->flows.begin(), d->flows.end(), [&](const mxl::FlowSummary& f) { return f.id == id; });
  return it == d->flows.end() ? nullptr : &*it;
}

}  // namespace

std::string listedLabel(const playback::FeedConfig& video, const FlowListSnapshot& flows) {
  const mxl::FlowSummary* f = listed(flows, video);
  return f ? f->label : std::string();
}

namespace {

std::string chooseTileName(const playback::FeedConfig& video, std::string_view ownLabel,
                           const FlowListSnapshot& flows, std::string_view lastListed) {
  if (!ownLabel.empty()) return std::string(ownLabel);
  if (video.UUID.empty()) return {};
  if (std::string label = listedLabel(video, flows); !label.empty()) return label;
  if (!lastListed.empty()) return std::string(lastListed);
  return video.UUID.substr(0, video.UUID.find('-'));
}

}  // namespace

std::string tileName(const playback::FeedConfig& video, std::string_view ownLabel,
                     const FlowListSnapshot& flows, std::string_view lastListed) {
  // Labels come from writers' flow definitions and playlist files: one line, as the Flows list shows
  // them, so a line break cannot spill out of a name strip, a table row or the window title.
  return base::PrintableText(chooseTileName(video, ownLabel, flows, lastListed));
}

std::optional<playback::FeedConfig> pairedAudio(const playback::FeedConfig& video,
                                                const FlowListSnapshot& flows) {
  const mxl::FlowSummary* v = listed(flows, video);
  if (!v) return std::nullopt;
  const std::string group = mxl::FlowGroupName(*v);
  if (group.empty()) return std::nullopt;
  for (const mxl::FlowSummary& f : domainOf(flows, video.Domain)->flows) {
    if (f.mediaType.starts_with("audio/") && mxl::FlowGroupName(f) == group) {
      return playback::FeedConfig{video.Domain, f.id, true};
    }
  }
  return std::nullopt;
}

}  // namespace lumetta::app
