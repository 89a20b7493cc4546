/*
 * Connects the frame loop to SDL, the renderer and the overlay, and uses each overlay build to
 * steer what the tiles' data, meter and sound workers follow. BuildOverlay gathers the snapshots
 * first, then updates the followers, then makes the cells and draws the panels. That order
 * matters: pairings_ must follow the new listing before the meters and the heard sound consult it,
 * and followTileMeters must run before showTileLevels reads tileMeters_. What each worker slot was
 * last told is remembered only once the slot has taken it, so a refused change is worked out again
 * on a later frame.
 */
#include "app/startup/window_host.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "app/core/app_args.hpp"
#include "app/core/data_feed.hpp"
#include "app/core/normalize_feed_input.hpp"
#include "app/core/tile_flows.hpp"
#include "app/core/tile_meter_feed.hpp"
#include "app/overlay/cell_meters.hpp"
#include "app/overlay/data_overlay.hpp"
#include "app/overlay/panels.hpp"
#include "imgui/draw_fingerprint.hpp"

namespace lumetta::app {

// An empty label never overwrites a stored one, so a flow that drops out of the listing keeps its
// last name; a feed never listed with a label gives an empty string. Entries are not removed. The
// line break in the key keeps domain and UUID apart, so "1" with "23" cannot collide with "12"
// with "3".
std::string listedNames::Remember(const playback::FeedConfig& feed, const FlowListSnapshot& flows) {
  const std::string key = feed.Domain + '\n' + feed.UUID;
  if (std::string label = listedLabel(feed, flows); !label.empty()) names_[key] = std::move(label);
  auto it = names_.find(key);
  return it == names_.end() ? std::string() : it->second;
}

std::vector<TileCellView> tileCellViews(std::span<const TileFigures> tiles, const OverlaySnapshots& snapshots,
                                        const FrameLoopFigures& figures, const playerPlayback& playback,
                                        listedNames& names, bool timecodeShown) {
  std::vector<TileCellView> cells;
  for (const TileFigures& t : tiles) {
    // A tile that matches neither branch below keeps these defaults: an empty feed, the video unit
    // and no alarms.
    TileCellInputs in{t.Tile, t.Place, {}, playback::UnitVideo, t.Statuses, t.SinceShownFrame, {}, {}};
    in.FPS = t.DisplayedFPS;
    in.Dropped = t.DroppedTotal;
    const std::optional<playback::SessionSnapshot>& session = snapshots.session;
    // Tile 0 is the session's main picture and reads the program's own snapshots; tile n reads
    // playback.Tiles[n - 1], so tile 3 uses element 2. Testing for 0 first also keeps the
    // subtraction from going below zero.
    if (t.Tile == 0) {
      if (session) in.Feed = session->Desired.Video;
      in.Unit = pictureUnit(session);
      in.Alarms = snapshots.alarms;

      in.Media = snapshots.media.Video;
      in.Latency = snapshots.latency.video;
    } else if (t.Tile - 1 < playback.Tiles.size()) {
      const tileFeed& more = playback.Tiles[t.Tile - 1];
      // The session's list is checked on its own because it can be shorter than the playback's;
      // the feed then stays empty while the other figures are still read.
      if (session && t.Tile - 1 < session->Desired.Tiles.size()) in.Feed = session->Desired.Tiles[t.Tile - 1];
      in.Alarms = more.Alarms->Snapshot();
      in.Media = more.MediaStats->Snapshot().Video;
      in.Latency = more.Latency->Snapshot().video;
    }
    if (session && t.Tile < session->Desired.TileLabels.size())
      in.Label = session->Desired.TileLabels[t.Tile];
    // Needs in.Feed as set above, since the name is looked up by its domain and UUID.
    in.LastListed = names.Remember(in.Feed, snapshots.flows);
    TileCellView cell = tileCellView(in, snapshots.flows, figures.renderLoopTime);
    // Tile 1's data flow is the program's own (its group's, or --data); T hides every cell's.
    if (!timecodeShown) {
      cell.Timecode.reset();
    } else if (t.Tile == 0) {
      cell.Timecode = timecodeStripText(snapshots.data);
    } else if (t.Tile - 1 < playback.Tiles.size() && playback.Tiles[t.Tile - 1].Data) {
      cell.Timecode = timecodeStripText(playback.Tiles[t.Tile - 1].Data->Snapshot());
    }
    cells.push_back(std::move(cell));
  }
  return cells;
}

bool windowHost::PollEvent(sdl::Event& event) {
  return sdl::Entries().SDL_PollEvent(&event);
}
bool windowHost::WantCaptureKeyboard() {
  return overlay_.IO().WantCaptureKeyboard;
}
bool windowHost::PanelAt(float x, float y) {
  return overlay_.WindowAt(x, y);
}
void windowHost::ProcessEvent(const sdl::Event& event) {
  overlay_.ProcessEvent(event);
}
void windowHost::SetFullscreen(bool fullscreen) {
  sdl::Entries().SDL_SetWindowFullscreen(window_, fullscreen);
}

base::Error windowHost::RecreateSwapchain() {
  return renderer_.RecreateSwapchain();
}
PictureSize windowHost::DrawableSize() {
  const VkExtent2D extent = renderer_.Extent();
  return PictureSize{extent.width, extent.height};
}
namespace {
renderer::PixelRect toRenderer(const PixelRect& r) {
  return {r.X, r.Y, r.Width, r.Height};
}
}  // namespace

base::Error windowHost::StageTile(std::size_t tile, std::span<const uint8_t> payload, uint32_t width,
                                  uint32_t height, uint32_t stride, const PixelRect& picture) {
  // Checked before the cast to 32 bits, so a large index cannot be cut down to a valid one. Here
  // an index out of range is an error, while DropTile ignores it.
  if (tile >= renderer::kMaxTiles) return base::Errorf("renderer: tile {} of {}", tile, renderer::kMaxTiles);
  return renderer_.StageTile(static_cast<uint32_t>(tile), payload, width, height, stride,
                             toRenderer(picture));
}
void windowHost::DropTile(std::size_t tile) {
  if (tile < renderer::kMaxTiles) renderer_.DropTile(static_cast<uint32_t>(tile));
}
base::Error windowHost::DrawTiles(std::span<const TileDraw> tiles) {
  // Tiles hidden by the full view of another are left out; the renderer draws the rest in one pass.
  std::array<renderer::TileView, renderer::kMaxTiles> views{};
  std::size_t n = 0;
  for (const TileDraw& t : tiles) {
    // The array has a fixed size, so once it is full the further tiles are left out. Only the
    // first n views are passed on.
    if (!t.Place.Shown || t.Tile >= renderer::kMaxTiles || n == views.size()) continue;
    views[n++] = renderer::TileView{static_cast<uint32_t>(t.Tile), toRenderer(t.Place.Cell),
                                    toRenderer(t.Place.Picture), t.ShowVideo};
  }
  return renderer_.DrawTiles(std::span(views.data(), n));
}

base::Duration windowHost::LastPresentTime() {
  return renderer_.LastPresentTime();
}

namespace {

// Tile 1's video, then the further tiles'.
std::vector<playback::FeedConfig> sessionTileVideos(const playback::SessionConfig& desired) {
  // The order matches the tile numbers: element 0 is the main video and element n is
  // Desired.Tiles[n - 1].
  std::vector<playback::FeedConfig> videos{desired.Video};
  videos.insert(videos.end(), desired.Tiles.begin(), desired.Tiles.end());
  return videos;
}

}  // namespace

uint64_t windowHost::BuildOverlay(base::Duration sinceLastOverlay, OverlayWindowFlags& flags,
                                  const FrameLoopFigures& figures,
                                  const std::optional<playback::SessionSnapshot>& session,
                                  const playback::PlaybackStatusSnapshot& statuses,
                                  std::span<const TileFigures> tiles) {
  const VkExtent2D extent = renderer_.Extent();
  overlay_.BeginFrame(sinceLastOverlay, static_cast<int32_t>(extent.width),
                      static_cast<int32_t>(extent.height));
  OverlaySnapshots snapshots{session, statuses, playback_.MediaStats->Snapshot()};
  // Every tile's domain is listed too: the names and the sound of the tiles come from it.
  std::vector<std::string> domains{normalizeFeedInput(feeds_.videoDomain, "").first,
                                   normalizeFeedInput(feeds_.audioDomain, "").first};
  // Before a session exists only the domains of the two feed settings are asked for.
  if (session) {
    for (const playback::FeedConfig& t : session->Desired.Tiles) domains.push_back(t.Domain);
  }
  flowList_.SetDomains(domains);
  snapshots.flows = flowList_.Snapshot();
  snapshots.levels = playback_.Levels->Snapshot();
  snapshots.alarms = playback_.Alarms->Snapshot();
  snapshots.latency = playback_.Latency->Snapshot();
  if (playback_.Data) snapshots.data = playback_.Data->Snapshot();
  followTileData(session, snapshots.flows);
  // Without a session the pairings follow an empty list. This must come before followTileMeters
  // and followHeardTile, which both read them.
  pairings_.Follow(session ? sessionTileVideos(session->Desired) : std::vector<playback::FeedConfig>{},
                   snapshots.flows);
  // With a single picture the grid argument is false, which gives every meter an empty feed.
  followTileMeters(session, tiles.size() > 1);
  if (session) followGroupData(feeds_.data, groupDataFeed(snapshots.flows, session->Desired.Video));
  std::vector<TileCellView> cells;
  // For a single picture cells stays empty, and the window title and the heard sound are left
  // alone.
  if (tiles.size() > 1) {
    cells = tileCellViews(tiles, snapshots, figures, playback_, names_, flags.timecodeStripShown);
    showTileLevels(cells);
    // Sets Heard on its cell, so it runs before the cells go to markSilenceOnHeard.
    followHeardTile(tiles, cells, snapshots);
    markSilenceOnHeard(cells, snapshots.alarms.silence);
  }
  DrawOverlayPanels(flags, extent.width, extent.height, feeds_, snapshots, figures, sender_, playlistPanel_,
                    cells);
  return imgui::DrawDataFingerprint(overlay_.EndFrame());
}

void windowHost::followHeardTile(std::span<const TileFigures> tiles, std::vector<TileCellView>& cells,
                                 const OverlaySnapshots& snapshots) {
  auto heard = std::find_if(tiles.begin(), tiles.end(), [](const TileFigures& t) { return t.Heard; });
  if (heard == tiles.end()) return;
  // The position in tiles is also the position in cells, because tileCellViews adds one cell for
  // each tile in order. It need not equal the tile's own number, which is used further down to
  // find its feed.
  const std::size_t i = static_cast<std::size_t>(heard - tiles.begin());
  cells[i].Heard = true;
  // The heard tile's name in the title, so the window says what is heard.
  TileCellView named = cells[i];
  named.Timecode.reset();  // the title names the tile; a running time code would retitle it every frame
  const std::string title = fmt::format("{} {} - {}", kAppName, kAppVersion, tileStripText(named));
  // SDL is called only when the text differs from the last title set, not on every frame.
  if (title != title_) {
    sdl::Entries().SDL_SetWindowTitle(window_, title.c_str());
    title_ = title;
  }
  // The title is kept up to date either way; the sound is touched only after FollowHeardAudio has
  // been called and while a session exists.
  if (!heardSound_.on || !snapshots.session) return;
  const playback::SessionSnapshot& s = *snapshots.session;
  // Only the follower's own commands, stamped with this session, change its sound before it is seen.
  if (!heardSetAudio_ || s.SessionsSet != heardSetAt_) {
    // Taken once for each value of SessionsSet. Later frames keep this first sound, so the rule
    // can tell what the session was set with from what the follower has since made of
    // Desired.Audio.
    heardSetAudio_ = s.Desired.Audio;
    heardSetAt_ = s.SessionsSet;
  }
  const HeardSoundRule rule = heardSoundRule(heardSound_.audioGiven, heardSound_.syncGiven,
                                             heardSound_.playlist ? heardSound_.playlist() : std::nullopt,
                                             s.Desired, *heardSetAudio_, lastHeard_);
  if (!rule.FollowHeardTile) {
    // Dropping the follower means that when the rule allows following again, a new one starts from
    // the sound desired at that time, even within the same session.
    heardAudio_.reset();
    return;
  }
  // A new session starts from what it plays; commands worked out from it die with it.
  if (!heardAudio_ || rule != heardRule_ || s.SessionsSet != heardSession_) {
    heardAudio_ = std::make_unique<HeardAudioFollower>(rule.Sync, s.Desired.Audio);
    // Stored together with the follower, so the test above compares each frame with the values it
    // was made from.
    heardRule_ = rule;
    heardSession_ = s.SessionsSet;
  }
  ForSessionSender sender(sender_, s.SessionsSet);
  // The feed is found by tile number, not by the index i: tile 0 is the main video, tile 2 is
  // Desired.Tiles[1]. A tile beyond the session's list gives an empty feed.
  const std::size_t tile = tiles[i].Tile;
  const playback::FeedConfig video =
      tile == 0 ? s.Desired.Video
                : (tile - 1 < s.Desired.Tiles.size() ? s.Desired.Tiles[tile - 1] : playback::FeedConfig{});
  heardAudio_->Follow(tile, video, pairings_, sender);
  // Kept while the heard tile has no sound: the session still names the one stopped.
  if (heardAudio_->Heard()) lastHeard_ = heardAudio_->Heard();
}

void windowHost::followTileData(const std::optional<playback::SessionSnapshot>& session,
                                const FlowListSnapshot& flows) {
  // While the number of tiles is unchanged this keeps what is stored. A new entry starts as an
  // empty feed, meaning its slot has been told nothing yet.
  tileData_.resize(playback_.Tiles.size());
  for (std::size_t i = 0; i < playback_.Tiles.size(); ++i) {
    const tileFeed& t = playback_.Tiles[i];
    if (!t.DataWorker) continue;
    // A tile the session no longer has is given an empty feed as its wanted one, so its slot does
    // not stay on the old group's data.
    const bool inGrid = session && i < session->Desired.Tiles.size();
    const std::optional<playback::FeedConfig> next = nextTileDataFeed(
        tileData_[i], inGrid ? groupDataFeed(flows, session->Desired.Tiles[i]) : playback::FeedConfig{});
    // Never waits: a slot busy with the previous change takes this one on a later frame.
    if (next && t.DataFeeds.TryOffer(*next) == base::Chan<playback::FeedConfig>::Offer::Sent)
      tileData_[i] = *next;
  }
}

void windowHost::followTileMeters(const std::optional<playback::SessionSnapshot>& session, bool grid) {
  tileMeters_.resize(playback_.Meters.size());
  for (std::size_t i = 0; i < playback_.Meters.size(); ++i) {
    // Stays empty outside a grid, without a session, or for a meter beyond the session's tiles;
    // that is how such a meter comes to be stopped.
    playback::FeedConfig video;
    if (grid && session) {
      // Meters count from the main picture, unlike playback_.Tiles, which starts at the second
      // tile: meter 0 takes the main video and meter 2 takes Desired.Tiles[1].
      if (i == 0) {
        video = session->Desired.Video;
      } else if (i - 1 < session->Desired.Tiles.size()) {
        video = session->Desired.Tiles[i - 1];
      }
    }
    const std::optional<playback::FeedConfig> next = nextTileMeterFeed(tileMeters_[i], video, pairings_);
    // Never waits: a slot busy with the previous change takes this one on a later frame.
    if (next && playback_.Meters[i].Feeds.TryOffer(*next) == base::Chan<playback::FeedConfig>::Offer::Sent)
      tileMeters_[i] = *next;
  }
}

void windowHost::showTileLevels(std::vector<TileCellView>& cells) const {
  // Read once, so the levels of all cells are judged against the same moment.
  const base::SteadyTime now = base::SystemClock().Monotonic();
  for (TileCellView& c : cells) {
    // Both lists are checked because tileMeters_ gets its size only in followTileMeters. A cell
    // without a meter is left as it was.
    if (c.Tile >= playback_.Meters.size() || c.Tile >= tileMeters_.size()) continue;
    const tileMeter& meter = playback_.Meters[c.Tile];
    c.Levels = shownCellLevels(tileMeters_[c.Tile].Active, meter.Levels->Snapshot(), now);
    // Silence counts only while the meter has been told to follow a flow, so an alarm left in the
    // store of a stopped meter does not mark the cell.
    c.Silent = tileMeters_[c.Tile].Active && meter.Alarms->Snapshot().silence;
  }
}

void windowHost::WriteStatistics(std::string_view line) {
  // Written by length because a string_view need not end in a null. The flush then sends the line
  // out at once even when standard output is a pipe or a file, where it would otherwise sit in the
  // buffer.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void windowHost::Sleep(base::Duration d) {
  std::this_thread::sleep_for(d);
}

}  // namespace lumetta::app
