/*
 * Feeds ApplyPlaylistCommand a playlist, a state, a command kind and an index, and compares what
 * comes back with the expected state or error. The cases sit in a table that one loop walks
 * through, so a new case usually needs just a new row. Two smaller tests pin the exact text for an
 * invalid playlist and the lookup of an entry from a state. No controller, clock or thread takes
 * part.
 */
#include "playback/playlist_commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "playlist_fixtures.hpp"

namespace lumetta::playback {
namespace {

using namespace std::chrono_literals;
using playlisttest::Entries;

// The false flag marks the missing selection; index 0 alone would look like the first entry.
constexpr PlaylistState None{0, false};
// Does no range check, so rows can start from states outside the list, such as At(3) with three
// entries or At(-1).
constexpr PlaylistState At(std::int64_t i) {
  return {i, true};
}

// The pair want and err picks the check: a set want demands success, an empty want with err
// demands that sentinel, and with both empty the error text must match the playlist's own
// validation error.
struct CommandRow {
  std::string name;
  Playlist playlist;
  PlaylistState state;
  PlaylistCommandKind kind;
  std::int64_t index;
  std::optional<PlaylistState> want;  // nullopt: an error
  base::Error err;                    // the sentinel expected, when want is nullopt and it is one
};

// Clears the UUID of the second entry, so validation fails at zero-based entry 1 while entry 0
// stays intact.
Playlist invalidPlaylist() {
  Playlist p = Entries(2, false);
  p.Entries[1].Video.UUID.clear();  // a domain alone
  return p;
}

// With three entries, Next from index 2 stays at 2 without loop and wraps to 0 with loop; Previous
// from 0 mirrors this. A selected index outside the list is an error and is not clamped, whereas
// an index without selection is ignored: {2, false} moves to 0, not to an error or a wrap.
std::vector<CommandRow> commandRows() {
  // Lets rows pass raw numbers as kinds, to show that an unknown one gives an error and leaves no
  // new state.
  const auto kind = [](int k) { return static_cast<PlaylistCommandKind>(k); };
  return {
      {"select first", Entries(3, false), None, PlaylistCommandSelect, 0, At(0), {}},
      {"select last", Entries(3, false), At(0), PlaylistCommandSelect, 2, At(2), {}},
      {"select current again", Entries(3, false), At(1), PlaylistCommandSelect, 1, At(1), {}},
      {"select below range",
       Entries(3, false),
       At(1),
       PlaylistCommandSelect,
       -1,
       {},
       ErrPlaylistIndexOutOfRange},
      {"select past the end",
       Entries(3, false),
       At(1),
       PlaylistCommandSelect,
       3,
       {},
       ErrPlaylistIndexOutOfRange},

      {"next without selection", Entries(3, false), None, PlaylistCommandNext, 0, At(0), {}},
      {"next without selection ignores a stale index",
       Entries(3, true),
       PlaylistState{2, false},
       PlaylistCommandNext,
       0,
       At(0),
       {}},
      {"next in the middle", Entries(3, false), At(1), PlaylistCommandNext, 0, At(2), {}},
      {"next on the last entry without loop stays",
       Entries(3, false),
       At(2),
       PlaylistCommandNext,
       0,
       At(2),
       {}},
      {"next on the last entry with loop wraps", Entries(3, true), At(2), PlaylistCommandNext, 0, At(0), {}},
      {"next on a one-entry loop stays", Entries(1, true), At(0), PlaylistCommandNext, 0, At(0), {}},
      {"next from outside the list",
       Entries(3, true),
       At(3),
       PlaylistCommandNext,
       0,
       {},
       ErrPlaylistIndexOutOfRange},
      {"next from a negative index",
       Entries(3, true),
       At(-1),
       PlaylistCommandNext,
       0,
       {},
       ErrPlaylistIndexOutOfRange},

      {"previous without selection, loop: last",
       Entries(3, true),
       None,
       PlaylistCommandPrevious,
       0,
       At(2),
       {}},
      {"previous without selection, no loop: first",
       Entries(3, false),
       None,
       PlaylistCommandPrevious,
       0,
       At(0),
       {}},
      {"previous in the middle", Entries(3, false), At(2), PlaylistCommandPrevious, 0, At(1), {}},
      {"previous on the first entry without loop stays",
       Entries(3, false),
       At(0),
       PlaylistCommandPrevious,
       0,
       At(0),
       {}},
      {"previous on the first entry with loop wraps",
       Entries(3, true),
       At(0),
       PlaylistCommandPrevious,
       0,
       At(2),
       {}},
      {"previous from outside the list",
       Entries(3, false),
       At(7),
       PlaylistCommandPrevious,
       0,
       {},
       ErrPlaylistIndexOutOfRange},

      {"empty playlist", Entries(0, true), None, PlaylistCommandNext, 0, {}, ErrPlaylistEmpty},
      {"empty playlist select", Entries(0, false), None, PlaylistCommandSelect, 0, {}, ErrPlaylistEmpty},
      {"pause is not a navigation",
       Entries(3, false),
       At(0),
       PlaylistCommandPauseTiming,
       0,
       {},
       ErrUnknownPlaylistCommand},
      {"resume is not a navigation",
       Entries(3, false),
       At(0),
       PlaylistCommandResumeTiming,
       0,
       {},
       ErrUnknownPlaylistCommand},
      {"kind 0", Entries(3, false), At(0), kind(0), 0, {}, ErrUnknownPlaylistCommand},
      {"kind 200", Entries(3, false), At(0), kind(200), 1, {}, ErrUnknownPlaylistCommand},
      {"invalid playlist", invalidPlaylist(), At(0), PlaylistCommandNext, 0, {}, {}},
  };
}

TEST(ApplyPlaylistCommand, Table) {
  for (const CommandRow& row : commandRows()) {
    SCOPED_TRACE(row.name);
    base::Result<PlaylistState> got = ApplyPlaylistCommand(row.playlist, row.state, row.kind, row.index);
    if (row.want) {
      // A fatal assertion, because the next line dereferences the result; it also ends the whole
      // table at the first row that fails here.
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, *row.want);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    if (row.err) {
      EXPECT_TRUE(base::Is(got.error(), row.err)) << got.error().Text();
    } else {
      // Rows without a sentinel compare against Validate(), so they keep passing if the validation
      // wording changes.
      EXPECT_EQ(got.error().Text(), row.playlist.Validate().Text());
    }
  }
}

// Selecting index 0 would be fine by itself, so this shows that a fault in entry 1 blocks commands
// that never touch that entry.
TEST(ApplyPlaylistCommand, InvalidPlaylistReportsItsOwnError) {
  base::Result<PlaylistState> got = ApplyPlaylistCommand(invalidPlaylist(), At(0), PlaylistCommandSelect, 0);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(),
            "playlist entry 1: video: playlist feed UUID is required when its domain is configured");
}

TEST(PlaylistState, Entry) {
  const Playlist p = Entries(2, false);
  EXPECT_EQ(At(1).Entry(p)->Name, "e1");
  EXPECT_FALSE(None.Entry(p).has_value());
  // Two entries have indices 0 and 1, so 2 is the first one past the end.
  EXPECT_FALSE(At(2).Entry(p).has_value());
  EXPECT_FALSE(At(-1).Entry(p).has_value());
  EXPECT_FALSE(PlaylistState(At(0)).Entry(Entries(0, false)).has_value());
}

}  // namespace
}  // namespace lumetta::playback
