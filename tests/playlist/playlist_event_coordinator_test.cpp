#include "playback/playlist_event_coordinator.hpp"

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/token.hpp"
#include "playlist_fakes.hpp"
#include "playlist_fixtures.hpp"
#include "playlist_session_views.hpp"

namespace lumetta::playback {
namespace {

using namespace std::chrono_literals;
using playlisttest::FakeTicker;
using playlisttest::FeedStatus;
using playlisttest::Retry;
using playlisttest::SessionFor;
using playlisttest::Statuses;
using playlisttest::VideoEntry;

// The three snapshot sources, set by the test and read by the coordinator's task.
class Sources {
 public:
  // Returns how often the playlist was read before this change.
  int SetPlaylist(std::optional<PlaylistSnapshot> s) {
    std::lock_guard lk(mu_);
    playlist_ = std::move(s);
    return playlistReads_;
  }
  int PlaylistReads() {
    std::lock_guard lk(mu_);
    return playlistReads_;
  }
  void SetSession(std::optional<SessionSnapshot> s) {
    std::lock_guard lk(mu_);
    session_ = std::move(s);
  }
  void SetStatuses(PlaybackStatusSnapshot s) {
    std::lock_guard lk(mu_);
    statuses_ = std::move(s);
  }
  // Paused / started flags of the playlist timing, as the controller would publish them.
  void SetTiming(bool started, bool paused) {
    std::lock_guard lk(mu_);
    playlist_->Timing.Started = started;
    playlist_->Timing.Paused = paused;
  }

  PlaylistSnapshotSource Playlist() {
    return [this] {
      std::lock_guard lk(mu_);
      ++playlistReads_;
      return playlist_;
    };
  }
  SessionSnapshotSource Session() {
    return [this] {
      std::lock_guard lk(mu_);
      return session_;
    };
  }
  PlaybackStatusSnapshotSource Status() {
    return [this] {
      std::lock_guard lk(mu_);
      return statuses_;
    };
  }

 private:
  std::mutex mu_;
  std::optional<PlaylistSnapshot> playlist_;
  int playlistReads_ = 0;
  std::optional<SessionSnapshot> session_;
  PlaybackStatusSnapshot statuses_;
};

PlaylistSnapshot selected(const PlaylistEntry& entry, std::int64_t index, std::uint64_t revision) {
  PlaylistSnapshot s;
  s.State = {index, true};
  s.Entry = entry;
  s.Revision = revision;
  s.Timing.Revision = revision;
  s.Timing.Duration = entry.Duration;
  s.Timing.Remaining = entry.Duration;
  return s;
}

FeedConfig active(const PlaylistFeed& f) {
  return FeedConfig{f.Domain, f.UUID, true};
}

// Runs a coordinator on its own thread with a hand-ticked ticker.
class CoordinatorRun {
 public:
  explicit CoordinatorRun(std::size_t outputCapacity = 8) : output_(outputCapacity) {
    auto made = NewPlaylistEventCoordinator(sources.Playlist(), sources.Session(), sources.Status(), output_);
    if (!made) ADD_FAILURE() << made.error().Text();
    coordinator_ = std::move(*made);
    coordinator_->setTicker(ticker.Factory());
    std::tie(token_, cancel_) = base::WithCancel(base::Token());
    thread_ = std::thread([this] { result_ = coordinator_->Run(token_); });
  }
  ~CoordinatorRun() {
    cancel_();
    if (thread_.joinable()) thread_.join();
  }

  // Ticks n times (at least twice) and returns the events sent meanwhile. Each Tick returns once the
  // coordinator took it, so after the second one the first was fully handled; the sources do not
  // change between the ticks, so the later ones decide as the first did.
  std::vector<PlaylistEvent> Ticks(int n = 2) {
    for (int i = 0; i < n; ++i) ticker.Tick();
    ticker.Tick();
    std::vector<PlaylistEvent> out;
    while (auto e = output_.TryRecv()) out.push_back(std::move(*e));
    return out;
  }

  base::Error Stop() {
    cancel_();
    thread_.join();
    return result_;
  }
  void Cancel() { cancel_(); }
  base::Error Result() {
    thread_.join();
    return result_;
  }
  const base::Chan<PlaylistEvent>& Output() const { return output_; }

  Sources sources;
  FakeTicker ticker;

 private:
  base::Chan<PlaylistEvent> output_;
  std::unique_ptr<PlaylistEventCoordinator> coordinator_;
  base::Token token_;
  base::CancelFunc cancel_;
  base::Error result_;
  std::thread thread_;
};

void expectEvent(const std::vector<PlaylistEvent>& got, std::size_t i, std::uint64_t revision,
                 PlaylistEventKind kind) {
  ASSERT_GT(got.size(), i);
  EXPECT_EQ(got[i].Revision, revision);
  EXPECT_EQ(got[i].Kind, kind);
}

const PlaylistEntry E0 = VideoEntry("e0", "uuid-0", 2s);
const PlaylistEntry E1 = VideoEntry("e1", "uuid-1", 2s);

TEST(NewPlaylistEventCoordinator, RequiresTheOutputQueue) {
  auto got = NewPlaylistEventCoordinator({}, {}, {}, base::Chan<PlaylistEvent>{});
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), ErrPlaylistEventOutputRequired));
  EXPECT_EQ(got.error().Text(), "playlist event output channel is required");
}

TEST(PlaylistEventCoordinator, PollsEveryTenMillisecondsAndStopsItsTickerWhenCancelled) {
  CoordinatorRun run;
  run.Ticks();
  EXPECT_EQ(run.ticker.Made(), 1);
  EXPECT_EQ(run.ticker.Interval(), 10ms);
  base::Error err = run.Stop();
  EXPECT_TRUE(base::Is(err, base::ErrCanceled)) << err.Text();
  EXPECT_TRUE(run.ticker.Stopped());
}

TEST(PlaylistEventCoordinator, NothingSelectedOrRevisionZeroGivesNoEvents) {
  CoordinatorRun run;
  run.sources.SetSession(SessionFor(E0.SessionConfig(Retry()), 1));
  run.sources.SetStatuses(Statuses(1).Video(FeedStatus(UnitVideo, StatePlaying, 1, active(E0.Video))));
  EXPECT_TRUE(run.Ticks().empty()) << "no playlist snapshot";

  PlaylistSnapshot none;  // the controller's initial snapshot
  run.sources.SetPlaylist(none);
  EXPECT_TRUE(run.Ticks().empty());

  PlaylistSnapshot revisionZero = selected(E0, 0, 0);
  run.sources.SetPlaylist(revisionZero);
  EXPECT_TRUE(run.Ticks().empty());

  PlaylistSnapshot unselected = selected(E0, 0, 1);
  unselected.State.HasSelection = false;
  run.sources.SetPlaylist(unselected);
  EXPECT_TRUE(run.Ticks().empty());

  run.sources.SetPlaylist(selected(E0, 0, 1));
  auto got = run.Ticks();
  ASSERT_EQ(got.size(), 1u);
  expectEvent(got, 0, 1, PlaylistEventPlaying);
}

TEST(PlaylistEventCoordinator, WaitsUntilTheSessionReflectsTheSelectedEntry) {
  CoordinatorRun run;
  // Entry 1 was just selected; the session still plays entry 0, and plays it well.
  run.sources.SetPlaylist(selected(E1, 1, 2));
  run.sources.SetSession(SessionFor(E0.SessionConfig(Retry()), 1));
  run.sources.SetStatuses(Statuses(1).Video(FeedStatus(UnitVideo, StatePlaying, 1, active(E0.Video))));
  EXPECT_TRUE(run.Ticks(5).empty());

  // No session snapshot at all: nothing either.
  run.sources.SetSession(std::nullopt);
  EXPECT_TRUE(run.Ticks().empty());

  // The session controller applied entry 1; its worker has not reported yet.
  run.sources.SetSession(SessionFor(E1.SessionConfig(Retry()), 1));
  EXPECT_TRUE(run.Ticks().empty());

  run.sources.SetStatuses(Statuses(1).Video(FeedStatus(UnitVideo, StatePlaying, 1, active(E1.Video))));
  auto got = run.Ticks(5);
  ASSERT_EQ(got.size(), 1u) << "one playing event per revision";
  expectEvent(got, 0, 2, PlaylistEventPlaying);
  EXPECT_FALSE(got[0].Failure.Err) << "a playing event carries no failure";
}

TEST(PlaylistEventCoordinator, ManualEntryGetsNoPlayingEventButCanFail) {
  CoordinatorRun run;
  const PlaylistEntry manual = VideoEntry("m", "uuid-m", 0s);
  run.sources.SetPlaylist(selected(manual, 0, 1));
  run.sources.SetSession(SessionFor(manual.SessionConfig(Retry()), 1));
  run.sources.SetStatuses(Statuses(1).Video(FeedStatus(UnitVideo, StatePlaying, 1, active(manual.Video))));
  EXPECT_TRUE(run.Ticks().empty());

  run.sources.SetStatuses(Statuses(1).Video(FeedStatus(UnitVideo, StateFailed, 1, active(manual.Video))));
  auto got = run.Ticks(4);
  ASSERT_EQ(got.size(), 1u);
  expectEvent(got, 0, 1, PlaylistEventFailed);
  EXPECT_EQ(got[0].Failure.Feed.UUID, "uuid-m");
  EXPECT_EQ(got[0].Failure.Err.Text(), "open video: flow uuid-m not found");
}

TEST(PlaylistEventCoordinator, NoPlayingEventWhileTheTimingIsPausedOrRunning) {
  CoordinatorRun run;
  run.sources.SetPlaylist(selected(E0, 0, 1));
  run.sources.SetTiming(/*started=*/false, /*paused=*/true);
  run.sources.SetSession(SessionFor(E0.SessionConfig(Retry()), 1));
  run.sources.SetStatuses(Statuses(1).Video(FeedStatus(UnitVideo, StatePlaying, 1, active(E0.Video))));
  EXPECT_TRUE(run.Ticks().empty());

  run.sources.SetTiming(/*started=*/true, /*paused=*/false);
  EXPECT_TRUE(run.Ticks().empty());

  // Resumed before any playing report: neither started nor paused.
  run.sources.SetTiming(false, false);
  auto got = run.Ticks();
  ASSERT_EQ(got.size(), 1u);
  expectEvent(got, 0, 1, PlaylistEventPlaying);

  // Paused and resumed again within the same revision: the report was already sent.
  run.sources.SetTiming(false, true);
  run.Ticks();
  run.sources.SetTiming(false, false);
  EXPECT_TRUE(run.Ticks().empty());
}

TEST(PlaylistEventCoordinator, BothFeedsFailedReportsTheVideoStatusOncePerRevision) {
  CoordinatorRun run;
  const PlaylistEntry pair = playlisttest::PairEntry("p", "v1", "a1", false, 3s);
  run.sources.SetPlaylist(selected(pair, 0, 4));
  run.sources.SetSession(SessionFor(pair.SessionConfig(Retry()), 2));
  run.sources.SetStatuses(Statuses(2)
                              .Video(FeedStatus(UnitVideo, StateFailed, 2, active(pair.Video)))
                              .Audio(FeedStatus(UnitAudio, StateFailed, 2, active(pair.Audio))));
  auto got = run.Ticks(6);
  ASSERT_EQ(got.size(), 1u);
  expectEvent(got, 0, 4, PlaylistEventFailed);
  EXPECT_EQ(got[0].Failure.Unit, UnitVideo);
  EXPECT_EQ(got[0].Failure.Feed.UUID, "v1");
}

TEST(PlaylistEventCoordinator, FailureAfterPlayingAndPlayingAfterFailureInOneRevision) {
  CoordinatorRun run;
  run.sources.SetPlaylist(selected(E0, 0, 1));
  run.sources.SetSession(SessionFor(E0.SessionConfig(Retry()), 1));
  run.sources.SetStatuses(Statuses(1).Video(FeedStatus(UnitVideo, StatePlaying, 1, active(E0.Video))));
  auto got = run.Ticks();
  ASSERT_EQ(got.size(), 1u);
  expectEvent(got, 0, 1, PlaylistEventPlaying);

  // The controller started the timer, then the feed gave up: still reported.
  run.sources.SetTiming(true, false);
  run.sources.SetStatuses(Statuses(1).Video(FeedStatus(UnitVideo, StateFailed, 1, active(E0.Video))));
  got = run.Ticks();
  ASSERT_EQ(got.size(), 1u);
  expectEvent(got, 0, 1, PlaylistEventFailed);

  // The controller reset the timing; a new worker plays (the playing report was sent already).
  run.sources.SetTiming(false, false);
  run.sources.SetStatuses(Statuses(1).Video(FeedStatus(UnitVideo, StatePlaying, 1, active(E0.Video))));
  EXPECT_TRUE(run.Ticks().empty());

  // A new revision has fresh memory for both kinds.
  run.sources.SetPlaylist(selected(E0, 0, 2));
  got = run.Ticks();
  ASSERT_EQ(got.size(), 1u);
  expectEvent(got, 0, 2, PlaylistEventPlaying);
}

TEST(PlaylistEventCoordinator, PlayingAfterAnEarlierFailureOfTheSameRevision) {
  CoordinatorRun run;
  run.sources.SetPlaylist(selected(E0, 0, 1));
  run.sources.SetSession(SessionFor(E0.SessionConfig(Retry()), 1));
  run.sources.SetStatuses(Statuses(1).Video(FeedStatus(UnitVideo, StateFailed, 1, active(E0.Video))));
  auto got = run.Ticks();
  ASSERT_EQ(got.size(), 1u);
  expectEvent(got, 0, 1, PlaylistEventFailed);

  run.sources.SetStatuses(Statuses(1).Video(FeedStatus(UnitVideo, StatePlaying, 1, active(E0.Video))));
  got = run.Ticks();
  ASSERT_EQ(got.size(), 1u);
  expectEvent(got, 0, 1, PlaylistEventPlaying);
}

TEST(PlaylistEventCoordinator, FailureOfThePreviousGenerationIsNotReportedForTheNewEntry) {
  CoordinatorRun run;
  // Entry 0 played video only (generation 1) and failed; entry 1 is a synchronized pair, a new
  // topology and generation 2, whose worker has not reported yet.
  const PlaylistEntry synced = playlisttest::PairEntry("s", "v1", "a1", true, 2s);
  run.sources.SetPlaylist(selected(synced, 1, 2));
  run.sources.SetSession(SessionFor(synced.SessionConfig(Retry()), 2));
  run.sources.SetStatuses(Statuses(1).Video(FeedStatus(UnitVideo, StateFailed, 1, active(E0.Video))));
  EXPECT_TRUE(run.Ticks(4).empty());
}

TEST(PlaylistEventCoordinator, SharedGenerationCountsAFailureOnlyForTheSameFeed) {
  CoordinatorRun run;
  const Statuses e0Failed =
      Statuses(1).Video(FeedStatus(UnitVideo, StateFailed, 1, active(E0.Video)));  // stays in the store
  run.sources.SetStatuses(e0Failed);

  // Entry 1 after entry 0: same topology, same generation, another feed.
  run.sources.SetPlaylist(selected(E1, 1, 2));
  run.sources.SetSession(SessionFor(E1.SessionConfig(Retry()), 1));
  EXPECT_TRUE(run.Ticks().empty());

  // Entry 0 selected again: its slot is not told anything new, its worker stays failed.
  run.sources.SetPlaylist(selected(E0, 0, 3));
  run.sources.SetSession(SessionFor(E0.SessionConfig(Retry()), 1));
  auto got = run.Ticks();
  ASSERT_EQ(got.size(), 1u);
  expectEvent(got, 0, 3, PlaylistEventFailed);
}

TEST(PlaylistEventCoordinator, WaitsForRoomInTheEventQueueAndStillEndsOnCancel) {
  CoordinatorRun run(/*outputCapacity=*/1);
  run.sources.SetSession(SessionFor(E0.SessionConfig(Retry()), 1));
  run.sources.SetStatuses(Statuses(1).Video(FeedStatus(UnitVideo, StatePlaying, 1, active(E0.Video))));
  run.sources.SetPlaylist(selected(E0, 0, 1));
  for (int i = 0; i < 3; ++i) run.ticker.Tick();  // revision 1's event fills the queue

  // Revision 2's event cannot be dropped: it waits for room and arrives once the queue is drained.
  // (The last tick may already be reading revision 2 and be stuck sending; draining first frees it.)
  run.sources.SetPlaylist(selected(E0, 0, 2));
  EXPECT_EQ(run.Output().Recv()->Revision, 1u);
  run.ticker.Tick();
  EXPECT_EQ(run.Output().Recv()->Revision, 2u);

  // Stuck sending into a full queue, the coordinator still ends with the token.
  run.sources.SetPlaylist(selected(E0, 0, 3));
  run.ticker.Tick();
  run.ticker.Tick();  // revision 3 is queued
  const int reads = run.sources.SetPlaylist(selected(E0, 0, 4));
  // Offer ticks until a tick has read revision 4: from then on it waits for room.
  ASSERT_TRUE(playlisttest::WaitUntil([&] {
    run.ticker.TryTick();
    return run.sources.PlaylistReads() > reads;
  }));
  run.Cancel();
  base::Error err = run.Result();
  EXPECT_TRUE(base::Is(err, base::ErrCanceled)) << err.Text();
  EXPECT_TRUE(run.ticker.Stopped());
  EXPECT_EQ(run.Output().TryRecv()->Revision, 3u);
}

}  // namespace
}  // namespace lumetta::playback
