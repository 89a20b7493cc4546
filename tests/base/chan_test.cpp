/*
 * Drives Chan<T> through hand-off at capacity 0 and a bounded buffer above that, then through
 * closing, handle copying and the aborts on misuse. Blocking cases put one side on a std::thread
 * and the other in the test body, and join before the final checks. Receives report a closed and
 * drained channel as an empty optional, while Send and TrySend on a closed one end the process, so
 * those cases are death tests run in a child process.
 */
#include "base/chan.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/timer.hpp"

namespace lumetta::base {
namespace {

using namespace std::chrono_literals;

// Blocks the calling thread for d on a timer channel (giving a faulty channel the chance to show
// itself; never what a correct outcome depends on).
void pause(std::chrono::nanoseconds d) {
  Timer t(d);
  t.C().Recv();
}

TEST(Chan, RendezvousSendCompletesOnlyWhenTaken) {
  Chan<int> ch(0);
  EXPECT_EQ(ch.Cap(), 0u);
  EXPECT_FALSE(ch.TrySend(1)) << "no receiver is waiting and there is no buffer";
  EXPECT_FALSE(ch.TryRecv().has_value());

  // Atomic because the test body reads it while the sender thread may be writing it.
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    ch.Send(42);
    sent = true;
  });
  // A slow machine may not have started the sender by the end of this pause; the checks below
  // still hold then, so the timing cannot cause a false failure.
  pause(20ms);
  EXPECT_FALSE(sent.load()) << "a rendezvous send returned before anyone took the value";
  // A value held by a blocked sender is not counted as buffered.
  EXPECT_EQ(ch.Len(), 0u);
  auto v = ch.Recv();
  // Recv can return before the sender thread has reached sent = true, so the flag is checked only
  // after the join.
  sender.join();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, 42);
  EXPECT_TRUE(sent.load());
}

TEST(Chan, RendezvousReceiverWaitsForSender) {
  Chan<std::string> ch(0);
  std::optional<std::string> got;
  std::thread receiver([&] { got = ch.Recv(); });
  ch.Send("hello");  // returns once the receiver has it
  // Send returning proves the value was taken, not that the assignment to got has finished; the
  // join orders that write before the read.
  receiver.join();
  EXPECT_EQ(got, "hello");
}

TEST(Chan, RendezvousTryOperationsMeetBlockedCounterparts) {
  Chan<int> ch(0);
  // A blocked receiver lets TrySend through; poll until it is waiting.
  std::optional<int> got;
  std::thread receiver([&] { got = ch.Recv(); });
  while (!ch.TrySend(7)) std::this_thread::yield();
  receiver.join();
  EXPECT_EQ(got, 7);

  // A blocked sender lets TryRecv take its value.
  std::thread sender([&] { ch.Send(8); });
  std::optional<int> v;
  while (!(v = ch.TryRecv())) std::this_thread::yield();
  sender.join();
  EXPECT_EQ(v, 8);
}

TEST(Chan, TryOfferAnswersSentFullOrClosedWithoutAborting) {
  Chan<int> c(1);
  EXPECT_EQ(c.TryOffer(1), Chan<int>::Offer::Sent);
  EXPECT_EQ(c.TryOffer(2), Chan<int>::Offer::Full);
  // The buffer is still full with 1 here, so the next offer shows that Closed takes precedence
  // over Full.
  c.Close();
  EXPECT_EQ(c.TryOffer(3), Chan<int>::Offer::Closed);
  EXPECT_EQ(c.Recv(), 1);
  EXPECT_FALSE(c.Recv().has_value());
}

TEST(Chan, BufferedIsFifoAndBounded) {
  Chan<int> ch(3);
  EXPECT_EQ(ch.Cap(), 3u);
  EXPECT_TRUE(ch.TrySend(1));
  ch.Send(2);
  EXPECT_TRUE(ch.TrySend(3));
  EXPECT_EQ(ch.Len(), 3u);
  EXPECT_FALSE(ch.TrySend(4)) << "full";
  // Taking 1 frees one slot, which 5 then fills behind 2 and 3. The refused 4 leaves no trace, so
  // the rest comes out as 2, 3, 5.
  EXPECT_EQ(ch.Recv(), 1);
  EXPECT_TRUE(ch.TrySend(5));
  EXPECT_EQ(ch.TryRecv(), 2);
  EXPECT_EQ(ch.Recv(), 3);
  EXPECT_EQ(ch.Recv(), 5);
  EXPECT_EQ(ch.Len(), 0u);
  EXPECT_FALSE(ch.TryRecv().has_value());
}

TEST(Chan, BlockedSendersKeepOrder) {
  Chan<int> ch(2);
  // With 2000 values and two slots, the sender cannot finish until the receiver drains, so order
  // is checked while both sides run.
  constexpr int kN = 2000;
  std::thread sender([&] {
    for (int i = 0; i < kN; ++i) ch.Send(i);
  });
  for (int i = 0; i < kN; ++i) {
    auto v = ch.Recv();
    ASSERT_TRUE(v.has_value());
    ASSERT_EQ(*v, i);
  }
  sender.join();
  EXPECT_EQ(ch.Len(), 0u);
}

// unique_ptr cannot be copied, so this compiles only if values are moved through; capacity 1
// covers the buffer and capacity 0 the direct hand-off.
TEST(Chan, MoveOnlyValues) {
  Chan<std::unique_ptr<int>> ch(1);
  ch.Send(std::make_unique<int>(5));
  auto v = ch.Recv();
  ASSERT_TRUE(v.has_value() && *v);
  EXPECT_EQ(**v, 5);
  Chan<std::unique_ptr<int>> r(0);
  std::thread t([&] { r.Send(std::make_unique<int>(6)); });
  auto w = r.Recv();
  t.join();
  EXPECT_EQ(**w, 6);
}

TEST(Chan, CloseDrainsThenReportsClosed) {
  Chan<int> ch(4);
  ch.Send(1);
  ch.Send(2);
  EXPECT_FALSE(ch.Closed());
  ch.Close();
  EXPECT_TRUE(ch.Closed());
  EXPECT_EQ(ch.Recv(), 1);
  EXPECT_EQ(ch.TryRecv(), 2);
  // Repeated to show that closed and drained is a lasting state, not a notice delivered once.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(ch.Recv().has_value());
    EXPECT_FALSE(ch.TryRecv().has_value());
  }
}

TEST(Chan, CloseWakesEveryBlockedReceiver) {
  for (std::size_t cap : {0u, 2u}) {
    Chan<int> ch(cap);
    std::atomic<int> woken{0};
    std::vector<std::thread> receivers;
    for (int i = 0; i < 4; ++i) {
      receivers.emplace_back([&] {
        if (!ch.Recv().has_value()) ++woken;
      });
    }
    // Some receivers may reach Recv only after this call; they too get an empty optional, so the
    // count is 4 in either order.
    ch.Close();
    for (auto& t : receivers) t.join();
    EXPECT_EQ(woken.load(), 4) << "capacity " << cap;
  }
}

TEST(Chan, HandleCopiesShareOneChannel) {
  Chan<int> a(1);
  Chan<int> b = a;
  EXPECT_TRUE(a == b);
  // Equality means the same channel, not the same capacity or contents.
  EXPECT_FALSE(a == Chan<int>(1));
  b.Send(3);
  EXPECT_EQ(a.Len(), 1u);
  EXPECT_EQ(a.Recv(), 3);
  EXPECT_TRUE(Chan<int>().IsNil());
  EXPECT_FALSE(a.IsNil());
}

using ChanDeathTest = ::testing::Test;

TEST_F(ChanDeathTest, SendOnClosedChannelAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Chan<int> ch(1);
        ch.Close();
        ch.Send(1);
      },
      "panic: send on closed channel");
  // TrySend aborts on a closed channel as Send does; TryOffer is the call that reports Closed
  // instead.
  EXPECT_DEATH(
      {
        Chan<int> ch(0);
        ch.Close();
        ch.TrySend(1);
      },
      "panic: send on closed channel");
}

TEST_F(ChanDeathTest, CloseReachesABlockedSender) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pause gives the sender time to block before Close, and the join keeps the child process
  // alive until the panic on the sender's thread ends it.
  EXPECT_DEATH(
      {
        Chan<int> ch(0);
        std::thread sender([&] { ch.Send(1); });
        pause(10ms);
        ch.Close();
        sender.join();
      },
      "panic: send on closed channel");
}

TEST_F(ChanDeathTest, CloseTwiceAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Chan<int> ch(0);
        ch.Close();
        ch.Close();
      },
      "panic: close of closed channel");
}

TEST_F(ChanDeathTest, DirectOperationOnNilChannelAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Chan<int>().Send(1), "panic: operation on a nil channel");
  EXPECT_DEATH(Chan<int>().Recv(), "panic: operation on a nil channel");
}

}  // namespace
}  // namespace lumetta::base
