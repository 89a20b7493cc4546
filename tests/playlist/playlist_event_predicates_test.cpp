/*
 * Three predicates are checked against tables: whether a playlist entry matches a desired session,
 * whether a session counts as playing, and which status reports its failure. The first table takes
 * sessions derived from its entries and mostly changes one detail per row, so a wrong answer
 * points at that detail. The other two tests walk the same rows from sessionRows(), which pair a
 * session with a status store and state both expected answers. Rows are traced by name, so a
 * failure says which case broke.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "playback/playlist_event_coordinator.hpp"
#include "playlist_fixtures.hpp"
#include "playlist_session_views.hpp"

namespace lumetta::playback {
namespace {

using namespace std::chrono_literals;
using playlisttest::FeedStatus;
using playlisttest::PairEntry;
using playlisttest::Retry;
using playlisttest::SessionFor;
using playlisttest::SessionOf;
using playlisttest::Statuses;
using playlisttest::SyncStatus;
using playlisttest::VideoEntry;

const std::string D = "/dev/shm/a";

TEST(PlaylistEntryMatchesSession, Table) {
  const PlaylistEntry video = VideoEntry("v", "v1", 1s);
  const PlaylistEntry pair = PairEntry("p", "v1", "a1", false, 1s);
  const PlaylistEntry synced = PairEntry("s", "v1", "a1", true, 1s);
  PlaylistEntry audioOnly;
  audioOnly.Audio = {D, "a1"};

  // Takes the session by value, so a row changes its own copy and the shared base sessions stay as
  // they were for the rows after it.
  const auto with = [](SessionConfig s, auto f) {
    f(s);
    return s;
  };
  const SessionConfig videoSession = SessionOf(video, Retry());
  const SessionConfig pairSession = SessionOf(pair, Retry());
  PlaylistEntry grid;
  // Three tiles become the session's Video (v1) plus two further Tiles (v2, v3), so in the rows
  // below s.Tiles[0] is v2 and s.Tiles[1] is v3. The second tile sits in another domain.
  grid.Tiles = {{{D, "v1"}, "Cam 1"}, {{"/dev/shm/b", "v2"}, ""}, {{D, "v3"}, "Cam 3"}};
  // Copied before the audio is set, so the two grid entries differ in their audio alone.
  PlaylistEntry gridWithAudio = grid;
  gridWithAudio.Audio = {D, "a1"};
  const SessionConfig gridSession = grid.SessionConfig(Retry());

  // The entry, the session it is held against and the expected answer; the name is used only for
  // tracing.
  struct Row {
    std::string name;
    PlaylistEntry entry;
    SessionConfig desired;
    bool want;
  };
  const std::vector<Row> rows = {
      {"video entry applied", video, videoSession, true},
      {"retry policy is not compared", video, with(videoSession, [](auto& s) { s.Retry = RetryPolicy{}; }),
       true},
      {"pair applied", pair, pairSession, true},
      {"synchronized pair applied", synced, SessionOf(synced, Retry()), true},
      {"audio-only entry applied", audioOnly, SessionOf(audioOnly, Retry()), true},
      {"video stopped in the session", video, with(videoSession, [](auto& s) { s.Video.Active = false; }),
       false},
      {"other video UUID", video, with(videoSession, [](auto& s) { s.Video.UUID = "v2"; }), false},
      {"other video domain", video, with(videoSession, [](auto& s) { s.Video.Domain = "/other"; }), false},
      {"previous entry's audio still configured though stopped", video,
       with(videoSession,
            [](auto& s) {
              // The feed is inactive, yet its leftover UUID is enough for a mismatch, because the
              // entry asks for no audio. Compare the next row, where only a domain is left.
              s.Audio = FeedConfig{D, "a0", false};
            }),
       false},
      {"a domain alone left in the session is fine", video,
       with(videoSession,
            [](auto& s) {
              s.Audio = FeedConfig{D, "", false};
            }),
       true},
      {"sync request differs", pair, with(pairSession, [](auto& s) { s.SyncRequested = true; }), false},
      {"sync request dropped by the session", synced, pairSession, false},
      {"audio missing in the session", pair, videoSession, false},
      {"an entry that does not validate never matches",
       [] {
         // Same feed as videoSession, so the negative duration is the only thing that can turn the
         // match into false.
         PlaylistEntry e = VideoEntry("bad", "v1", 1s);
         e.Duration = -1s;
         return e;
       }(),
       videoSession, false},
      {"an empty entry never matches an idle session", PlaylistEntry{}, SessionConfig{}, false},
      {"a single flow's entry is not a grid's session", video,
       with(videoSession,
            [](auto& s) {
              // Video still equals the entry's feed; the extra tile alone has to make the
              // difference.
              s.Tiles = {FeedConfig{D, "v2", true}};
            }),
       false},
      // A grid: tile 1 is the video feed, the others the further tiles; its sound is the monitor's.
      {"grid applied", grid, gridSession, true},
      {"grid with the heard tile's group audio", grid,
       with(gridSession,
            [](auto& s) {
              // The grid entry names no audio of its own, so sound present in the session must not
              // count as a difference. For an entry without tiles, leftover audio does count, as
              // the a0 row above shows.
              s.Audio = FeedConfig{D, "a2", true};
            }),
       true},
      {"grid entry's own audio applied", gridWithAudio,
       with(gridSession,
            [](auto& s) {
              s.Audio = FeedConfig{D, "a1", true};
            }),
       true},
      {"grid entry's own audio replaced", gridWithAudio,
       with(gridSession,
            [](auto& s) {
              // Once the grid entry names a1 itself, the session has to carry exactly that: a1
              // matches in the row above, a2 does not.
              s.Audio = FeedConfig{D, "a2", true};
            }),
       false},
      {"grid's tiles in another order", grid,
       with(gridSession, [](auto& s) { std::swap(s.Tiles[0], s.Tiles[1]); }), false},
      {"grid's first tile changed", grid, with(gridSession, [](auto& s) { s.Video.UUID = "v9"; }), false},
      {"grid with a tile fewer", grid, with(gridSession, [](auto& s) { s.Tiles.pop_back(); }), false},
      {"grid with a tile more", grid,
       with(gridSession,
            [](auto& s) {
              s.Tiles.push_back(FeedConfig{D, "v9", true});
            }),
       false},
      {"grid's tile stopped", grid, with(gridSession, [](auto& s) { s.Tiles[1].Active = false; }), false},
      {"a grid entry is not the single flow of its first tile", grid,
       with(gridSession, [](auto& s) { s.Tiles.clear(); }), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(PlaylistEntryMatchesSession(row.entry, row.desired), row.want);
  }
}

// One session, one status store and the answers of both predicates. In no row is playing true
// while failed is set, but both may be negative, as when a feed is still connecting or its status
// is out of date.
struct SessionRow {
  std::string name;
  SessionSnapshot session;
  PlaybackStatusSnapshot statuses;
  bool playing;
  std::optional<Unit> failed;  // the unit whose status SessionFailureStatus reports
};

// Builds the rows for both predicate tests. The number given to a session is its generation: 2 for
// the plain ones, 3 for the synchronized one and 4 for the idle one. A row's store and statuses
// must use the same number unless the mismatch is what it tests.
std::vector<SessionRow> sessionRows() {
  const FeedConfig v1{D, "v1", true};
  const FeedConfig a1{D, "a1", true};
  const SessionSnapshot videoOnly = SessionFor(SessionConfig{v1, {}, false, Retry()}, 2);
  const SessionSnapshot both = SessionFor(SessionConfig{v1, a1, false, Retry()}, 2);
  const SessionSnapshot synced = SessionFor(SessionConfig{v1, a1, true, Retry()}, 3);
  // Idle means that the video feed is stopped. The rows using it offer a playing or failed status
  // for v1 at the right generation, and neither may count.
  const SessionSnapshot idle = SessionFor(SessionConfig{stoppedFeed(v1), {}, false, Retry()}, 4);
  const SyncPairConfig pair{v1, a1};

  // These four carry generation 2, so they fit videoOnly and both. Rows for other generations or
  // other flows build their own status.
  const Status vPlaying = FeedStatus(UnitVideo, StatePlaying, 2, v1);
  const Status aPlaying = FeedStatus(UnitAudio, StatePlaying, 2, a1);
  const Status vFailed = FeedStatus(UnitVideo, StateFailed, 2, v1);
  const Status aFailed = FeedStatus(UnitAudio, StateFailed, 2, a1);

  // A status counts only if the store's generation, its own generation and its flow all agree with
  // the session. With a session at 2, a store at 1 holding a status at 2 is rejected, and so is a
  // store at 2 holding a status at 1. Units the session does not plan are ignored: failed audio
  // leaves a video-only session playing. A synchronized session is judged by the pair's status,
  // not by a feed status. If video and audio both failed, video is reported.
  return {
      {"video only, playing", videoOnly, Statuses(2).Video(vPlaying), true, {}},
      {"video only, audio status irrelevant",
       videoOnly,
       Statuses(2).Video(vPlaying).Audio(aFailed),
       true,
       {}},
      {"video only, no status yet", videoOnly, Statuses(2), false, {}},
      {"video only, connecting",
       videoOnly,
       Statuses(2).Video(FeedStatus(UnitVideo, StateConnecting, 2, v1)),
       false,
       {}},
      {"video only, reconnecting",
       videoOnly,
       Statuses(2).Video(FeedStatus(UnitVideo, StateReconnecting, 2, v1)),
       false,
       {}},
      {"video playing another flow",
       videoOnly,
       Statuses(2).Video(FeedStatus(UnitVideo, StatePlaying, 2, FeedConfig{D, "v0", true})),
       false,
       {}},
      {"video playing the flow in another domain",
       videoOnly,
       Statuses(2).Video(FeedStatus(UnitVideo, StatePlaying, 2, FeedConfig{"/other", "v1", true})),
       false,
       {}},
      {"store of an older generation",
       videoOnly,
       Statuses(1).Video(FeedStatus(UnitVideo, StatePlaying, 1, v1)),
       false,
       {}},
      {"store of an older generation with a failure",
       videoOnly,
       Statuses(1).Video(FeedStatus(UnitVideo, StateFailed, 1, v1)),
       false,
       {}},
      {"store generation differs though the status claims the session's",
       videoOnly,
       Statuses(1).Video(vPlaying),
       false,
       {}},
      {"store generation differs though the failed status claims the session's",
       videoOnly,
       Statuses(1).Video(vFailed),
       false,
       {}},
      {"status of an older generation in the store",
       videoOnly,
       Statuses(2).Video(FeedStatus(UnitVideo, StatePlaying, 1, v1)),
       false,
       {}},
      {"failed status of an older generation in the store",
       videoOnly,
       Statuses(2).Video(FeedStatus(UnitVideo, StateFailed, 1, v1)),
       false,
       {}},
      {"video failed", videoOnly, Statuses(2).Video(vFailed), false, UnitVideo},
      {"failed status of another flow",
       videoOnly,
       Statuses(2).Video(FeedStatus(UnitVideo, StateFailed, 2, FeedConfig{D, "v0", true})),
       false,
       {}},
      {"audio failed though not planned",
       videoOnly,
       Statuses(2).Video(vPlaying).Audio(FeedStatus(UnitAudio, StateFailed, 2, FeedConfig{D, "", false})),
       true,
       {}},

      {"both playing", both, Statuses(2).Video(vPlaying).Audio(aPlaying), true, {}},
      {"both planned, audio still connecting",
       both,
       Statuses(2).Video(vPlaying).Audio(FeedStatus(UnitAudio, StateConnecting, 2, a1)),
       false,
       {}},
      {"both planned, audio missing", both, Statuses(2).Video(vPlaying), false, {}},
      {"audio failed", both, Statuses(2).Video(vPlaying).Audio(aFailed), false, UnitAudio},
      {"both failed: video is reported", both, Statuses(2).Video(vFailed).Audio(aFailed), false, UnitVideo},

      {"synchronized, playing", synced, Statuses(3).Sync(SyncStatus(StatePlaying, 3, pair)), true, {}},
      {"synchronized, feed statuses do not count",
       synced,
       Statuses(3).Video(FeedStatus(UnitVideo, StatePlaying, 3, stoppedFeed(v1))),
       false,
       {}},
      {"synchronized, another pair",
       synced,
       Statuses(3).Sync(SyncStatus(StatePlaying, 3, SyncPairConfig{v1, FeedConfig{D, "a9", true}})),
       false,
       {}},
      {"synchronized, status of an older generation",
       synced,
       Statuses(3).Sync(SyncStatus(StatePlaying, 2, pair)),
       false,
       {}},
      {"synchronized, failed", synced, Statuses(3).Sync(SyncStatus(StateFailed, 3, pair)), false, UnitSync},
      {"synchronized, failed pair of another flow",
       synced,
       Statuses(3).Sync(SyncStatus(StateFailed, 3, SyncPairConfig{v1, FeedConfig{D, "a9", true}})),
       false,
       {}},

      {"idle", idle, Statuses(4).Video(FeedStatus(UnitVideo, StatePlaying, 4, v1)), false, {}},
      {"idle with a failure on record",
       idle,
       Statuses(4).Video(FeedStatus(UnitVideo, StateFailed, 4, v1)),
       false,
       {}},
  };
}

TEST(IsSessionPlaying, Table) {
  for (const SessionRow& row : sessionRows()) {
    SCOPED_TRACE(row.name);
    // Reads only the playing column; the failed column of the same rows is checked by the next
    // test.
    EXPECT_EQ(IsSessionPlaying(row.session, row.statuses), row.playing);
  }
}

TEST(SessionFailureStatus, Table) {
  for (const SessionRow& row : sessionRows()) {
    SCOPED_TRACE(row.name);
    std::optional<Status> got = SessionFailureStatus(row.session, row.statuses);
    // Must be an assertion that ends the test: the lines below dereference both optionals, which
    // is valid only once they are known to agree.
    ASSERT_EQ(got.has_value(), row.failed.has_value());
    // Both are empty here, so the row expects no failure and there is nothing more to compare.
    if (!got) continue;
    // The unit tells which status was picked, which matters when video and audio have both failed.
    EXPECT_EQ(got->Unit, *row.failed);
    EXPECT_EQ(got->State, StateFailed);
  }
}

}  // namespace
}  // namespace lumetta::playback
