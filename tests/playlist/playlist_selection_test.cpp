/*
 * Checks how a select, next or previous command changes the playlist state and which session
 * command comes out of it. A table runs ApplyPlaylistSelection over start states, loop settings
 * and bad input, and compares the result with a state and a session built by the fixtures. Two
 * further tests pin the text of a retry error and the contents of the command for an entry with
 * two feeds.
 */
#include "playback/playlist_selection.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "playback/session_command.hpp"
#include "playlist_fixtures.hpp"

namespace lumetta::playback {
namespace {

using namespace std::chrono_literals;
using playlisttest::Entries;
using playlisttest::Retry;
using playlisttest::SessionOf;

// Index 0 with the flag off means nothing is selected; only the flag tells it apart from At(0).
constexpr PlaylistState None{0, false};
constexpr PlaylistState At(std::int64_t i) {
  return {i, true};
}

// One call and its expected outcome. When ok is false the call must fail, and changed and want are
// not looked at.
struct SelectionRow {
  std::string name;
  Playlist playlist;
  PlaylistState state;
  PlaylistCommandKind kind;
  std::int64_t index;
  RetryPolicy retry;
  bool ok;
  bool changed;
  PlaylistState want;
};

TEST(ApplyPlaylistSelection, Table) {
  Playlist mixed = Entries(3, false);
  // A synchronized pair in the middle makes the rows that land on entry 1 check both feeds and the
  // sync flag, not just a lone video feed.
  mixed.Entries[1] = playlisttest::PairEntry("pair", "v", "a", true, 0s);
  RetryPolicy badRetry;  // zero delays

  // Changed is not simply a comparison of old and new index. Selecting entry 1 while on entry 1
  // counts as a change and sends the session again, while next on a one-entry loop comes back to
  // entry 0 and counts as none. PlaylistCommandPauseTiming is a real command kind, but not one
  // that selects an entry, so it is refused here.
  const std::vector<SelectionRow> rows = {
      {"select from nothing", mixed, None, PlaylistCommandSelect, 0, Retry(), true, true, At(0)},
      {"select the current entry again is a change", mixed, At(1), PlaylistCommandSelect, 1, Retry(), true,
       true, At(1)},
      {"next moves", mixed, At(0), PlaylistCommandNext, 0, Retry(), true, true, At(1)},
      {"previous without selection, no loop", mixed, None, PlaylistCommandPrevious, 0, Retry(), true, true,
       At(0)},
      {"next on the last entry without loop", mixed, At(2), PlaylistCommandNext, 0, Retry(), true, false,
       At(2)},
      {"next on a one-entry loop", Entries(1, true), At(0), PlaylistCommandNext, 0, Retry(), true, false,
       At(0)},
      {"previous on the first without loop", mixed, At(0), PlaylistCommandPrevious, 0, Retry(), true, false,
       At(0)},
      {"out of range", mixed, At(0), PlaylistCommandSelect, 3, Retry(), false, false, At(0)},
      {"unknown kind", mixed, At(0), PlaylistCommandPauseTiming, 0, Retry(), false, false, At(0)},
      {"a session that does not validate", mixed, At(0), PlaylistCommandNext, 0, badRetry, false, false,
       At(0)},
  };
  for (const SelectionRow& row : rows) {
    SCOPED_TRACE(row.name);
    base::Result<PlaylistSelection> got =
        ApplyPlaylistSelection(row.playlist, row.state, row.kind, row.index, row.retry);
    ASSERT_EQ(got.has_value(), row.ok) << (got ? "" : got.error().Text());
    // A failed result holds no value, so the checks below must not run for it.
    if (!row.ok) continue;
    EXPECT_EQ(got->State, row.want);
    EXPECT_EQ(got->Changed, row.changed);
    if (row.changed) {
      EXPECT_EQ(got->Command.Kind, SessionCommandSetSession);
      // The wanted index is used to look up the entry, so a row that expects a change needs an
      // index inside its playlist.
      EXPECT_EQ(got->Command.Session, SessionOf(row.playlist.Entries[row.want.CurrentIndex], row.retry));
    } else {
      // Without a change the command stays default-constructed, so a caller has to look at Changed
      // before sending it.
      EXPECT_EQ(got->Command.Kind, SessionCommand{}.Kind);
      EXPECT_EQ(got->Command.Session, SessionConfig{});
    }
  }
}

// Index 1 is valid in a playlist of two, which leaves the zero delays as the only fault. The
// "retry: " prefix shows which part of the session was rejected.
TEST(ApplyPlaylistSelection, UnvalidatedSessionReportsTheRetryError) {
  base::Result<PlaylistSelection> got =
      ApplyPlaylistSelection(Entries(2, false), None, PlaylistCommandSelect, 1, RetryPolicy{});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "retry: retry delay must be positive");
}

TEST(ApplyPlaylistSelection, PairEntryCommandCarriesBothFeedsAndTheSyncRequest) {
  Playlist p = Entries(1, false);
  p.Entries[0] = playlisttest::PairEntry("pair", "v", "a", true, 1s);
  // Next with nothing selected lands on the first entry, which here is the pair.
  base::Result<PlaylistSelection> got = ApplyPlaylistSelection(p, None, PlaylistCommandNext, 0, Retry());
  ASSERT_TRUE(got.has_value());
  const SessionConfig& s = got->Command.Session;
  EXPECT_EQ(s.Video, (FeedConfig{"/dev/shm/a", "v", true}));
  EXPECT_EQ(s.Audio, (FeedConfig{"/dev/shm/a", "a", true}));
  EXPECT_TRUE(s.SyncRequested);
  EXPECT_EQ(s.Retry, Retry());
}

}  // namespace
}  // namespace lumetta::playback
