/*
 * Checks how session commands pass from the overlay into a bounded queue, and how durations are
 * rounded to milliseconds. Send returns at once in every state of the queue: a command is queued
 * in order, or it is dropped with a log line when the queue is full or closed. The tests capture
 * stderr around the sends and read the queue back to see which commands got through. One test
 * closes the queue from a second thread while sends are under way.
 */
#include "app/overlay/command_sender.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/overlay/status.hpp"

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;

playback::SessionCommand cmd(playback::SessionCommandKind k) {
  playback::SessionCommand c;
  c.Kind = k;
  return c;
}

TEST(QueueSessionCommandSender, NeverWaitsAndDropsWhenFull) {
  base::Chan<playback::SessionCommand> q(32);
  QueueSessionCommandSender sender(q);
  for (int i = 0; i < 32; ++i) sender.Send(cmd(playback::SessionCommandStopAll));
  ::testing::internal::CaptureStderr();
  // The queue holds 32 and nothing reads from it, so this 33rd command finds no room. It has a
  // different kind from the rest, so reading back 32 StopAll commands proves that the newcomer was
  // dropped and not an older entry.
  sender.Send(cmd(playback::SessionCommandStopVideo));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Only the end of the line is compared, which leaves out whatever the logger writes in front of
  // the message.
  EXPECT_THAT(log, ::testing::EndsWith(" playback command queue is full; ignoring command 3\n"));
  EXPECT_EQ(q.Len(), 32u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(q.TryRecv()->Kind, playback::SessionCommandStopAll);
  EXPECT_FALSE(q.TryRecv().has_value());
}

TEST(QueueSessionCommandSender, KeepsOrderAndData) {
  base::Chan<playback::SessionCommand> q(32);
  QueueSessionCommandSender sender(q);
  // The session data must travel with the command, and the order matters because a later command
  // acts on what an earlier one set.
  playback::SessionCommand set = cmd(playback::SessionCommandSetSession);
  set.Session.Video = {"/d", "u", true};
  sender.Send(set);
  sender.Send(cmd(playback::SessionCommandSync));
  EXPECT_EQ(q.TryRecv()->Session.Video, (playback::FeedConfig{"/d", "u", true}));
  EXPECT_EQ(q.TryRecv()->Kind, playback::SessionCommandSync);
}

TEST(QueueSessionCommandSender, AClosedQueueIsLoggedNotFatal) {
  base::Chan<playback::SessionCommand> q(32);
  QueueSessionCommandSender sender(q);
  q.Close();
  ::testing::internal::CaptureStderr();
  sender.Send(cmd(playback::SessionCommandResumeAll));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::EndsWith(" playback command queue is closed; ignoring command 8\n"));
}

// The controller closes the queue while the overlay may be sending: never an abort, whichever wins.
TEST(QueueSessionCommandSender, AQueueClosingDuringSendsIsNeverFatal) {
  // Many rounds give the close a chance to land before, between and after the sends. With room for
  // one command and no reader, later sends meet a full or a closed queue, and both must only log.
  for (int round = 0; round < 200; ++round) {
    base::Chan<playback::SessionCommand> q(1);
    QueueSessionCommandSender sender(q);
    ::testing::internal::CaptureStderr();
    std::thread closer([&] { q.Close(); });
    for (int i = 0; i < 20; ++i) sender.Send(cmd(playback::SessionCommandStopAll));
    // After the join the queue is certainly closed, so the last send has one possible outcome and
    // the final log line can be checked whichever thread won.
    closer.join();
    sender.Send(cmd(playback::SessionCommandStopAll));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                ::testing::EndsWith(" playback command queue is closed; ignoring command 5\n"));
  }
}

// Halves move away from zero on both sides: 500000 ns becomes 1 ms and -500000 ns becomes -1 ms,
// while one nanosecond less than a half falls back towards zero.
TEST(RoundToMillisecond, NearestHalfAwayFromZero) {
  const std::pair<base::Duration, base::Duration> cases[] = {{1'499'600'000ns, 1500ms},
                                                             {1'499'499'999ns, 1499ms},
                                                             {1'500'000ns, 2ms},
                                                             {1'499'999ns, 1ms},
                                                             {499'999ns, 0ms},
                                                             {500'000ns, 1ms},
                                                             {-500'000ns, -1ms},
                                                             {-1'499'999ns, -1ms},
                                                             {5s, 5s},
                                                             {0ns, 0ns}};
  for (auto [in, want] : cases) EXPECT_EQ(roundToMillisecond(in), want) << in.count();
}

}  // namespace
}  // namespace lumetta::app
