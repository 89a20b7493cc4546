#include "app/overlay/tile_follow.hpp"

#include <algorithm>

namespace lumetta::app {

namespace {

// No flow is no flow, whatever domain text is left beside it (Remove keeps the domain).
bool sameFlow(const playback::FeedConfig& a, const playback::FeedConfig& b) {
  return (a.UUID.empty() && b.UUID.empty()) || playback::sameFeedSource(a, b);
}

bool sameFlows(const std::vector<playback::FeedConfig>& a, const std::vector<playback::FeedConfig>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameFlow);
}

// The grid the panel's fields hold; none while the list is empty (the Video fields alone are a
// single flow's and may differ from what plays).
std::vector<playback::FeedConfig> editedFlows(const FeedEditorState& s) {
  if (s.tiles.tiles.empty()) return {};
  std::vector<playback::FeedConfig> flows{playback::FeedConfig{s.videoDomain, s.videoUUID, true}};
  flows.insert(flows.end(), s.tiles.tiles.begin(), s.tiles.tiles.end());
  return flows;
}

// The grid is the one the session plays (names included).
bool isPlaying(const PanelGrid& grid, const playback::SessionConfig& desired) {
  if (desired.Tiles.empty()) return grid.flows.empty();
  if (grid.flows.size() != desired.Tiles.size() + 1 || grid.labels != desired.TileLabels) return false;
  return sameFlow(grid.flows.front(), desired.Video) &&
         std::equal(desired.Tiles.begin(), desired.Tiles.end(), grid.flows.begin() + 1, sameFlow);
}

void takeGrid(FeedEditorState& s, const PanelGrid& grid) {
  TileEditorState& t = s.tiles;
  t.labels.clear();
  for (std::size_t i = 0; i < grid.flows.size() && i < grid.labels.size(); ++i) {
    if (!grid.labels[i].empty()) t.labels.emplace_back(grid.flows[i], grid.labels[i]);
  }
  t.editsKept = false;
  t.tiles.clear();
  if (grid.flows.empty()) return;
  if (!grid.flows.front().UUID.empty()) s.videoDomain = grid.flows.front().Domain;
  s.videoUUID = grid.flows.front().UUID;
  // Sent active again by Apply, as the panel's own tiles are, whatever Stop all did meanwhile.
  for (std::size_t i = 1; i < grid.flows.size(); ++i) {
    t.tiles.push_back(playback::FeedConfig{grid.flows[i].Domain, grid.flows[i].UUID, true});
  }
}

}  // namespace

PanelGrid playingGrid(const playback::SessionConfig& desired) {
  PanelGrid g;
  if (desired.Tiles.empty()) return g;
  g.flows.push_back(desired.Video);
  g.flows.insert(g.flows.end(), desired.Tiles.begin(), desired.Tiles.end());
  g.labels = desired.TileLabels;
  return g;
}

void followPlayingGrid(FeedEditorState& s, const playback::SessionConfig& desired) {
  TileEditorState& t = s.tiles;
  if (t.followed && isPlaying(*t.followed, desired)) return;  // every frame: nothing new, nothing built
  PanelGrid now = playingGrid(desired);
  const std::vector<playback::FeedConfig> edited = editedFlows(s);
  // Before the first session the list holds the command line's tiles: nothing was edited yet.
  const bool unedited = !t.followed || sameFlows(edited, t.followed->flows);
  const bool alreadyShown = sameFlows(edited, now.flows);
  t.followed = std::move(now);
  if (unedited || alreadyShown) {
    takeGrid(s, *t.followed);
  } else {
    t.editsKept = true;
  }
}

void showPlayingGrid(FeedEditorState& s) {
  if (s.tiles.followed) takeGrid(s, *s.tiles.followed);
}

std::vector<std::string> tileLabelsToSend(const FeedEditorState& s) {
  std::vector<std::string> labels{tileLabel(s.tiles, playback::FeedConfig{s.videoDomain, s.videoUUID, true})};
  for (const playback::FeedConfig& tile : s.tiles.tiles) labels.push_back(tileLabel(s.tiles, tile));
  if (std::all_of(labels.begin(), labels.end(), [](const std::string& l) { return l.empty(); })) return {};
  return labels;
}

}  // namespace lumetta::app
