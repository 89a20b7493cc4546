// The log line of each playlist entry change.
#include "app/playlist/playlist_entry_log.hpp"

#include <gtest/gtest.h>

namespace lumetta::app {
namespace {

// A snapshot with selected set to false stands for a playlist where nothing has been chosen yet.
playback::PlaylistSnapshot snapshot(std::uint64_t revision, std::int64_t index, playback::PlaylistEntry entry,
                                    bool selected = true) {
  playback::PlaylistSnapshot s;
  s.Revision = revision;
  s.State.CurrentIndex = index;
  s.State.HasSelection = selected;
  s.Entry = std::move(entry);
  return s;
}

TEST(PlaylistEntryLogLine, OneLinePerEntryChangeWithItsFeeds) {
  // The fields are name, video, audio, the sync flag and duration. The flag is what adds ", sync"
  // at the end of the line.
  playback::PlaylistEntry both{"News", {"/dev/shm/a", "v-1"}, {"/dev/shm/b", "a-1"}, true, {}};
  playback::PlaylistEntry videoOnly{"", {"/dev/shm/a", "v-2"}, {}, false, {}};
  playback::PlaylistEntry audioOnly{"Radio", {}, {"/dev/shm/b", "a-3"}, false, {}};
  playback::PlaylistEntry grid{"Grid", {}, {"/dev/shm/b", "a-4"}, true, {}};
  // The grid has no video feed of its own; its tiles are listed in that place, numbered from 1. A
  // tile without a label gets no quotes, and the newline in the third label comes out as "?",
  // which keeps the entry on one line.
  grid.Tiles = {
      {{"/dev/shm/a", "t-1"}, "Cam 1"}, {{"/dev/shm/c", "t-2"}, ""}, {{"/dev/shm/a", "t-3"}, "two\nlines"}};
  struct Case {
    const char* name;
    // The revision of the last line written. A snapshot with the same revision, as in 3 after 3,
    // gives no line.
    std::uint64_t lastLogged;
    playback::PlaylistSnapshot snap;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"both feeds, synchronized", 0, snapshot(1, 1, both),
       "playlist: entry 2 of 5 \"News\": video v-1 in /dev/shm/a, audio a-1 in /dev/shm/b, sync"},
      {"no name, video only", 1, snapshot(2, 0, videoOnly),
       "playlist: entry 1 of 5: video v-2 in /dev/shm/a"},
      {"audio only", 2, snapshot(3, 4, audioOnly),
       "playlist: entry 5 of 5 \"Radio\": audio a-3 in /dev/shm/b"},
      {"the same revision again (a pause, a failure record)", 3, snapshot(3, 4, audioOnly), std::nullopt},
      {"no selection yet", 0, snapshot(0, 0, {}, false), std::nullopt},
      {"an entry without feeds", 3, snapshot(4, 2, playback::PlaylistEntry{"Slate", {}, {}, false, {}}),
       "playlist: entry 3 of 5 \"Slate\": no feeds"},
      {"a grid: each tile with its label, on one line", 4, snapshot(5, 3, grid),
       "playlist: entry 4 of 5 \"Grid\": tile 1 t-1 in /dev/shm/a \"Cam 1\", tile 2 t-2 in /dev/shm/c, "
       "tile 3 t-3 in /dev/shm/a \"two?lines\", audio a-4 in /dev/shm/b, sync"},
  };
  // The 5 is the entry count behind "of 5". Indexes start at 0 and are printed one higher, so
  // index 1 reads "entry 2 of 5".
  for (const Case& c : cases) EXPECT_EQ(playlistEntryLogLine(c.lastLogged, c.snap, 5), c.want) << c.name;
}

}  // namespace
}  // namespace lumetta::app
