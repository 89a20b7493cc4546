/*
 * Checks a select over channel receives, channel sends, token endings and a default. Cases are
 * chained in order, and Wait takes exactly one, runs its handler and returns its position, or -1
 * for the default. The blocking tests use a second thread to make a case ready, and several then
 * look at the channels to see that a case not taken left nothing behind.
 */
#include "base/select.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "base/timer.hpp"
#include "base/token.hpp"

namespace lumetta::base {
namespace {

using namespace std::chrono_literals;

// Each handler sets its own bit, so ran equal to 2 shows that the second one ran and the others
// did not.
TEST(Select, TakesTheReadyCaseAndRunsOnlyItsHandler) {
  Chan<int> a(1), b(1), c(1);
  b.Send(20);
  int ran = 0;
  std::optional<int> got;
  int idx = Select()
                .Recv(a, [&](std::optional<int>) { ran |= 1; })
                .Recv(b, [&](std::optional<int> v) { ran |= 2, got = v; })
                .Recv(c, [&](std::optional<int>) { ran |= 4; })
                .Wait();
  EXPECT_EQ(idx, 1) << "Wait returns the position of the taken case";
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(got, 20);
  EXPECT_EQ(b.Len(), 0u);
}

TEST(Select, PicksAtRandomAmongReadyCases) {
  Chan<int> a(1), b(1), c(0);
  auto [tok, cancel] = WithCancel(Token{});
  cancel();
  int counts[4] = {};
  for (int i = 0; i < 400; ++i) {
    // Topping up keeps a and b ready in every round, and the cancelled token stays ready too.
    // Three ready cases share 400 rounds, about 133 each, so a bound of 40 leaves ample room for
    // chance.
    if (a.Len() == 0) a.Send(1);
    if (b.Len() == 0) b.Send(2);
    int idx = Select().Recv(a).Recv(b).Recv(c).Done(tok).Wait();
    ASSERT_GE(idx, 0);
    ASSERT_NE(idx, 2) << "the empty channel is never ready";
    ++counts[idx];
  }
  EXPECT_GT(counts[0], 40);
  EXPECT_GT(counts[1], 40);
  EXPECT_GT(counts[3], 40);
}

TEST(Select, DefaultWhenNothingIsReady) {
  Chan<int> a(0), full(1);
  full.Send(1);
  bool dflt = false, sent = false;
  // The receive and the send on the unbuffered channel a stand in the same select and must not
  // pair with each other. The other send finds its buffer full, so only the default is left.
  int idx = Select()
                .Recv(a, [](std::optional<int>) {})
                .Send(full, 2, [&] { sent = true; })
                .Send(a, 3)
                .Default([&] { dflt = true; })
                .Wait();
  EXPECT_EQ(idx, -1);
  EXPECT_TRUE(dflt);
  EXPECT_FALSE(sent);
  EXPECT_EQ(full.Recv(), 1);
  EXPECT_FALSE(full.TryRecv().has_value()) << "the value of a case not taken was delivered";

  // With a case ready, Default is not run.
  full.Send(4);
  dflt = false;
  idx = Select().Recv(full).Default([&] { dflt = true; }).Wait();
  EXPECT_EQ(idx, 0);
  EXPECT_FALSE(dflt);
}

TEST(Select, SendCases) {
  Chan<int> buffered(1);
  bool ran = false;
  EXPECT_EQ(Select().Send(buffered, 9, [&] { ran = true; }).Wait(), 0);
  EXPECT_TRUE(ran);
  EXPECT_EQ(buffered.Recv(), 9);

  // A rendezvous send case is taken by a receiver that arrives later.
  Chan<int> r(0);
  std::optional<int> got;
  std::thread receiver([&] { got = r.Recv(); });
  EXPECT_EQ(Select().Send(r, 11).Wait(), 0);
  receiver.join();
  EXPECT_EQ(got, 11);
}

TEST(Select, DoneCase) {
  auto [tok, cancel] = WithCancel(Token{});
  Chan<int> idle(0);
  std::thread canceller([&] { cancel(); });
  bool done = false;
  int idx = Select().Recv(idle).Done(tok, [&] { done = true; }).Wait();
  canceller.join();
  EXPECT_EQ(idx, 1);
  EXPECT_TRUE(done);

  // A token that can never end is never taken.
  FakeClock clock;
  // The timer is set before the mover thread starts, so the advance of 10 ms always finds it,
  // whether or not the select is already waiting.
  Timer t(10ms, clock);
  std::thread mover([&] { clock.Advance(10ms); });
  // The token that never ends still takes position 0, which makes the receive case 1.
  idx = Select().Done(Token{}).Recv(t.C()).Wait();
  mover.join();
  EXPECT_EQ(idx, 1);
  bool dflt = false;
  EXPECT_EQ(Select().Done(Token{}).Default([&] { dflt = true; }).Wait(), -1);
  EXPECT_TRUE(dflt);
}

TEST(Select, SendWhoseDoneFiredIsNotDelivered) {
  Chan<int> r(0);
  FakeClock clock;
  auto [tok, cancel] = WithTimeout(WithClock(Token{}, clock), 5ms);
  bool sent = false, done = false;
  std::thread mover([&] { clock.Advance(5ms); });
  // Nobody receives from r, so the deadline is the only way out. The send was on offer until then
  // and has to be withdrawn.
  Select().Send(r, 1, [&] { sent = true; }).Done(tok, [&] { done = true; }).Wait();
  mover.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(sent);
  // Anyone arriving afterwards finds nothing.
  EXPECT_FALSE(r.TryRecv().has_value());
  // Both ready: whichever case is taken, the other left no trace.
  Chan<int> b(1);
  cancel();
  int dones = 0, sends = 0;
  // Every round starts with b empty and the token done, so both cases are ready. A round that took
  // the send empties b again through TryRecv, and one that took Done checks that b stayed empty.
  for (int i = 0; i < 200; ++i) {
    int idx = Select().Send(b, i).Done(tok).Wait();
    if (idx == 1) {
      ++dones;
      ASSERT_EQ(b.Len(), 0u);
    } else {
      ++sends;
      ASSERT_EQ(b.TryRecv(), i);
    }
  }
  EXPECT_GT(dones, 0);
  EXPECT_GT(sends, 0);
}

TEST(Select, NilChannelsAreNeverTaken) {
  Chan<int> nil;
  bool dflt = false;
  int idx = Select().Recv(nil).Send(nil, 1).Default([&] { dflt = true; }).Wait();
  EXPECT_EQ(idx, -1);
  EXPECT_TRUE(dflt);

  Chan<int> ready(1);
  for (int i = 0; i < 50; ++i) {
    ready.Send(i);
    // Nil cases are never ready but keep their positions 0 and 1, so the ready channel is case 2.
    ASSERT_EQ(Select().Recv(nil).Send(nil, 1).Recv(ready).Wait(), 2);
  }
}

TEST(Select, ClosedChannelIsReadyWithNothing) {
  Chan<int> ch(0);
  std::thread closer([&] { ch.Close(); });
  bool called = false;
  // Starts with a value so that the empty result must have come from the handler.
  std::optional<int> got = 5;
  Select().Recv(ch, [&](std::optional<int> v) { called = true, got = v; }).Wait();
  closer.join();
  EXPECT_TRUE(called);
  EXPECT_FALSE(got.has_value());
}

TEST(Select, BlocksUntilAnotherThreadMakesACaseReady) {
  Chan<int> a(0), b(0);
  std::optional<int> got;
  std::thread sender([&] { b.Send(3); });
  int idx = Select().Recv(a).Recv(b, [&](std::optional<int> v) { got = v; }).Wait();
  sender.join();
  EXPECT_EQ(idx, 1);
  EXPECT_EQ(got, 3);

  // A blocked send case completes when a receiver arrives.
  std::optional<int> recvd;
  std::thread receiver([&] { recvd = a.Recv(); });
  idx = Select().Recv(b).Send(a, 4).Wait();
  receiver.join();
  EXPECT_EQ(idx, 1);
  EXPECT_EQ(recvd, 4);
}

TEST(Select, ExactlyOneCaseCompletesWhenSeveralBecomeReady) {
  // Two senders race for one select; the other sender must still be waiting afterwards.
  for (int round = 0; round < 100; ++round) {
    Chan<int> a(0), b(0);
    std::thread sa([&] { a.Send(1); });
    std::thread sb([&] { b.Send(2); });
    // A select that took both values would leave the second receive with no sender, and the test
    // would hang there.
    int first = Select().Recv(a).Recv(b).Wait();
    ASSERT_TRUE(first == 0 || first == 1);
    // The loser's value is still there for a second receive.
    auto rest = (first == 0 ? b : a).Recv();
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(*rest, first == 0 ? 2 : 1);
    sa.join();
    sb.join();
  }
}

using SelectDeathTest = ::testing::Test;

TEST_F(SelectDeathTest, SendCaseOnClosedChannelAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first block closes the channel before the select looks at it, the second while the send is
  // already waiting; both must end in the same panic.
  EXPECT_DEATH(
      {
        Chan<int> ch(1);
        ch.Close();
        Select().Send(ch, 1).Wait();
      },
      "panic: send on closed channel");
  EXPECT_DEATH(
      {
        Chan<int> ch(0);
        Chan<int> idle(0);
        std::thread closer([&] {
          // The 10 ms of real time give the select a chance to block first. Should the close still
          // come earlier, the panic is the same.
          Timer t(10ms);
          t.C().Recv();
          ch.Close();
        });
        Select().Send(ch, 1).Recv(idle).Wait();
        closer.join();
      },
      "panic: send on closed channel");
}

}  // namespace
}  // namespace lumetta::base
