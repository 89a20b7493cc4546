/*
 * Builds the log text for an entry change and writes it once per revision. PlaylistEntryLogger
 * passes its last logged revision to playlistEntryLogLine, which decides whether there is anything
 * to say, and moves that revision on only when a line comes back.
 */
#include "app/playlist/playlist_entry_log.hpp"

#include <string_view>

#include <fmt/format.h>

#include "app/core/flow_listing_text.hpp"
#include "base/log.hpp"

namespace lumetta::app {

namespace {

std::string feedText(std::string_view kind, const playback::PlaylistFeed& feed) {
  return fmt::format("{} {} in {}", kind, feed.UUID, feed.Domain);
}

}  // namespace

// Parts follow a fixed order: video, tiles, audio, sync. Each looks at whether feeds is still
// empty to decide on a leading comma, so audio alone gives ": audio ..." and sync alone gives ":
// sync".
std::optional<std::string> playlistEntryLogLine(std::uint64_t lastLoggedRevision,
                                                const playback::PlaylistSnapshot& snap, std::size_t entries) {
  if (!snap.State.HasSelection || snap.Revision == lastLoggedRevision) return std::nullopt;
  const playback::PlaylistEntry& e = snap.Entry;
  std::string line = fmt::format("playlist: entry {} of {}", snap.State.CurrentIndex + 1, entries);
  if (!e.Name.empty()) line += fmt::format(" \"{}\"", e.Name);
  std::string feeds;
  if (!e.Video.UUID.empty()) feeds = feedText("video", e.Video);
  for (std::size_t i = 0; i < e.Tiles.size(); ++i) {
    const playback::PlaylistTile& t = e.Tiles[i];
    feeds += (feeds.empty() ? "" : ", ") + feedText(fmt::format("tile {}", i + 1), t.Feed);
    // A label from the file is the operator's own name for the tile; one line of it.
    if (!t.Label.empty()) feeds += fmt::format(" \"{}\"", printableText(t.Label));
  }
  if (!e.Audio.UUID.empty()) feeds += (feeds.empty() ? "" : ", ") + feedText("audio", e.Audio);
  if (e.SyncRequested) feeds += feeds.empty() ? "sync" : ", sync";
  line += ": " + (feeds.empty() ? std::string("no feeds") : feeds);
  return line;
}

void PlaylistEntryLogger::operator()(const playback::PlaylistSnapshot& snapshot) {
  if (auto line = playlistEntryLogLine(logged_, snapshot, entries_)) {
    // A snapshot without a selection leaves logged_ as it was, so its revision can still be logged
    // once a selection appears under it.
    logged_ = snapshot.Revision;
    base::LogLine(*line);
  }
}

}  // namespace lumetta::app
