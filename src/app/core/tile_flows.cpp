/*
 * Looks a feed up in one flow listing, first by domain and then by id, to find a tile's name and
 * the audio that goes with its picture. Naming falls through a chain of sources and is cleaned
 * once at the end. Pairing has one implementation, followAudioPairing, which pairedAudio calls
 * with no earlier pairing. Nothing is remembered here: callers pass in the last label or pairing.
 */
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

// The pointer refers into the caller's listing and lasts only as long as it; null means the domain
// is not in the listing.
const DomainFlows* domainOf(const FlowListSnapshot& flows, const std::string& domain) {
  auto it = std::find_if(flows.domains.begin(), flows.domains.end(),
                         [&](const DomainFlows& d) { return d.domain == domain; });
  return it == flows.domains.end() ? nullptr : &*it;
}

const mxl::FlowSummary* listedIn(const DomainFlows& d, const std::string& id) {
  auto it =
      std::find_if(d.flows.begin(), d.flows.end(), [&](const mxl::FlowSummary& f) { return f.id == id; });
  return it == d.flows.end() ? nullptr : &*it;
}

const mxl::FlowSummary* listed(const FlowListSnapshot& flows, const playback::FeedConfig& feed) {
  const DomainFlows* d = domainOf(flows, feed.Domain);
  if (!d) return nullptr;
  // Ids are compared exactly, so a UUID typed in upper case is lowered first; the domain is
  // matched as written.
  return listedIn(*d, lower(feed.UUID));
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
  // Without a '-' find gives npos, and substr then keeps the whole UUID.
  return video.UUID.substr(0, video.UUID.find('-'));
}

}  // namespace

std::string tileName(const playback::FeedConfig& video, std::string_view ownLabel,
                     const FlowListSnapshot& flows, std::string_view lastListed) {
  // Labels come from writers' flow definitions and playlist files: one line, as the Flows list shows
  // them, so a line break cannot spill out of a name strip, a table row or the window title.
  return base::PrintableText(chooseTileName(video, ownLabel, flows, lastListed));
}

namespace {

std::optional<AudioPairing> groupAudio(const DomainFlows& d, const mxl::FlowSummary& video) {
  const std::string group = mxl::FlowGroupName(video);
  // Flows without a group must stop here, or two ungrouped flows would compare equal and be
  // paired.
  if (group.empty()) return std::nullopt;
  for (const mxl::FlowSummary& f : d.flows) {
    if (f.mediaType.starts_with("audio/") && mxl::FlowGroupName(f) == group) {
      return AudioPairing{group, playback::FeedConfig{d.domain, f.id, true}};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<playback::FeedConfig> pairedAudio(const playback::FeedConfig& video,
                                                const FlowListSnapshot& flows) {
  // With no earlier pairing, the branches that keep the last one yield none.
  std::optional<AudioPairing> p = followAudioPairing(video, flows, std::nullopt);
  if (!p) return std::nullopt;
  return p->audio;
}

std::optional<AudioPairing> followAudioPairing(const playback::FeedConfig& video,
                                               const FlowListSnapshot& flows,
                                               const std::optional<AudioPairing>& last) {
  if (video.UUID.empty()) return std::nullopt;
  const DomainFlows* d = domainOf(flows, video.Domain);
  // A failed listing is no evidence that a flow has gone, so this comes before any lookup in its
  // flows.
  if (!d || !d->error.empty()) return last;
  // A listed video decides alone: if its group has no audio now, the old pairing is dropped, not
  // kept.
  if (const mxl::FlowSummary* v = listedIn(*d, lower(video.UUID))) return groupAudio(*d, *v);
  // A pairing from another domain belongs to a different feed and cannot carry over.
  if (!last || last->audio.Domain != video.Domain) return std::nullopt;
  // No lowering needed: groupAudio took this id from a listing.
  const mxl::FlowSummary* audio = listedIn(*d, last->audio.UUID);
  if (!audio || !audio->mediaType.starts_with("audio/") || mxl::FlowGroupName(*audio) != last->group)
    return std::nullopt;
  return last;
}

}  // namespace lumetta::app
