// The default clock, timer and ticker: the fakes elsewhere stand in for these, so check that the
// real ones behave as the fakes do. Waits here are for events, never for amounts of time.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/select.hpp"
#include "base/token.hpp"
#include "playback/playlist_controller.hpp"
#include "playback/playlist_event_coordinator.hpp"
#include "playback/playlist_timer.hpp"
#include "playlist_fixtures.hpp"

namespace lumetta::playback {
namespace {

using namespace std::chrono_literals;

TEST(RealPlaylistTimer, FiresOnceWithASteadyClockTime) {
  const auto before = std::chrono::steady_clock::now();
  auto t = newRealPlaylistTimer(1ms);
  std::optional<base::SteadyTime> fired = t->C().Recv();
  ASSERT_TRUE(fired.has_value());
  EXPECT_GE(*fired, before + 1ms);
  EXPECT_FALSE(t->Stop()) << "a fired timer cannot be stopped";
}

TEST(RealPlaylistTimer, DurationsBeyondTheClockDoNotFireEarly) {
  for (base::Duration d : {base::Duration(1h), base::Duration::max()}) {
    auto t = newRealPlaylistTimer(d);
    // Timers fire in time order: once a short one fired, a long one that went wrong has fired too.
    ASSERT_TRUE(newRealPlaylistTimer(5ms)->C().Recv().has_value());
    EXPECT_FALSE(t->C().TryRecv().has_value()) << d.count();
    EXPECT_TRUE(t->Stop()) << d.count();
  }
}

TEST(RealPlaylistEventTicker, TicksUntilStopped) {
  auto t = newRealPlaylistEventTicker(1ms);
  auto first = t->C().Recv();
  auto second = t->C().Recv();
  ASSERT_TRUE(first && second);
  EXPECT_GT(*second, *first);
  t->Stop();
}

TEST(PlaylistController, DefaultClockAndTimersMoveToTheNextEntry) {
  base::Chan<SessionCommand> sessions(32);
  auto made = NewPlaylistController(playlisttest::Entries(2, false, 5ms), playlisttest::Retry(), sessions);
  ASSERT_TRUE(made.has_value());
  PlaylistController& c = **made;
  base::Chan<PlaylistCommand> commands(32);
  base::Chan<PlaylistEvent> events(8);
  auto [token, cancel] = base::WithTimeout(base::Token(), 20s);  // a broken controller fails, not hangs
  base::Error result;
  std::thread run([&] { result = c.Run(token, commands, events); });

  commands.Send(PlaylistCommand{PlaylistCommandSelect, 0});
  auto first = sessions.Recv();
  ASSERT_EQ(first->Session.Video.UUID, "uuid-0");
  events.Send(PlaylistEvent{1, PlaylistEventPlaying, {}});
  std::optional<SessionCommand> second;
  base::Select().Recv(sessions, [&](auto c) { second = std::move(c); }).Done(token).Wait();
  ASSERT_TRUE(second.has_value()) << "the entry's timer never ran out";
  EXPECT_EQ(second->Session.Video.UUID, "uuid-1");

  commands.Close();
  run.join();
  EXPECT_FALSE(result);
  cancel();
}

}  // namespace
}  // namespace lumetta::playback
