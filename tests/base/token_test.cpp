/*
 * Exercises cancellation tokens: how an end, by cancel or by deadline, travels down a tree of
 * derived tokens, how values and the clock are inherited, and what stays scheduled on the clock
 * afterwards. The deadline tests derive from a root bound to a fake clock, so time passes when a
 * test advances it and Pending() counts the callbacks still waiting. The concurrent tests race
 * cancelling, deriving and clock movement, and judge the outcome after joining their threads.
 */
#include "base/token.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/timer_service.hpp"

namespace lumetta::base {
namespace {

using namespace std::chrono_literals;

// Values are looked up by the key's address. Both keys hold 0 and still name different entries, so
// they must stay two separate objects.
const char kGenerationKey = 0;
const char kSourceKey = 0;

// Deadlines on a clock that moves only when the test says so.
class TokenDeadline : public ::testing::Test {
 protected:
  // Declared before root, which refers to it: members are built in this order and destroyed in
  // reverse, so the clock outlives the token. Starting at 1h keeps a deadline one second in the
  // past above zero.
  FakeClock clock{WallTime{}, SteadyTime{} + 1h};
  Token root = WithClock(Token{}, clock);
};

TEST(Token, BackgroundNeverEnds) {
  Token bg;
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.IsDone());
  // A token that can never end has no channel to close, so Done() is nil here, while a token from
  // WithCancel has a real, open one.
  EXPECT_TRUE(bg.Done().IsNil());
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_FALSE(bg.Value<std::uint64_t>(&kGenerationKey).has_value());
  EXPECT_EQ(&bg.Clock(), &SystemClock());
}

TEST(Token, SentinelTexts) {
  EXPECT_EQ(ErrCanceled.Text(), "context canceled");
  EXPECT_EQ(ErrDeadlineExceeded.Text(), "context deadline exceeded");
}

TEST(Token, CancelEndsWithCanceledOnce) {
  auto [tok, cancel] = WithCancel(Token{});
  EXPECT_FALSE(tok.Err());
  ASSERT_FALSE(tok.Done().IsNil());
  EXPECT_FALSE(tok.Done().TryRecv().has_value());
  EXPECT_FALSE(tok.Done().Closed());
  cancel();
  EXPECT_TRUE(tok.Err().SameAs(ErrCanceled));
  EXPECT_TRUE(tok.IsDone());
  EXPECT_TRUE(tok.Done().Closed());
  tok.Wait();  // returns at once
  // This token runs on the system clock, so a wait that overlooked the end would hold the test for
  // an hour.
  EXPECT_TRUE(tok.WaitFor(1h));
  cancel();  // a second cancel changes nothing
  EXPECT_TRUE(tok.Err().SameAs(ErrCanceled));
}

TEST(Token, CancelWakesABlockedWaiter) {
  auto [tok, cancel] = WithCancel(Token{});
  std::thread waiter([t = tok] { t.Wait(); });
  // This may run before the waiter has blocked or after it. Wait must return in both orders, or
  // the join below hangs.
  cancel();
  waiter.join();
  EXPECT_TRUE(Is(tok.Err(), ErrCanceled));
}

TEST(Token, ParentEndReachesEveryDescendantAtOnce) {
  auto [root, cancelRoot] = WithCancel(Token{});
  std::vector<Token> all;
  std::vector<CancelFunc> keep;
  // A tree three levels deep, mixing cancel, deadline and value nodes.
  for (int i = 0; i < 4; ++i) {
    // Each round hangs its own chain under root, a to b to v to c, so four rounds give 16 tokens.
    auto [a, ca] = WithCancel(root);
    // With the cancels kept and uncalled, the ends checked below can come from cancelRoot alone.
    keep.push_back(ca);
    all.push_back(a);
    auto [b, cb] = WithTimeout(a, 1h);
    keep.push_back(cb);
    all.push_back(b);
    Token v = WithValue(b, &kGenerationKey, std::uint64_t(i));
    all.push_back(v);
    auto [c, cc] = WithCancel(v);
    keep.push_back(cc);
    all.push_back(c);
  }
  for (const Token& t : all) ASSERT_FALSE(t.Err());
  cancelRoot();
  // No waiting: when cancel returns, every descendant has ended and its Done is closed.
  for (const Token& t : all) {
    EXPECT_TRUE(t.Err().SameAs(ErrCanceled));
    EXPECT_TRUE(t.Done().Closed());
  }
}

TEST(Token, ChildEndDoesNotReachParentOrSiblings) {
  auto [parent, cancelParent] = WithCancel(Token{});
  auto [a, cancelA] = WithCancel(parent);
  auto [b, cancelB] = WithCancel(parent);
  auto [aa, cancelAA] = WithCancel(a);
  cancelA();
  EXPECT_TRUE(a.IsDone());
  EXPECT_TRUE(aa.IsDone());
  EXPECT_FALSE(parent.Err());
  EXPECT_FALSE(b.Err());
  cancelParent();
  EXPECT_TRUE(b.IsDone());
  // b has already ended through parent, and aa through a; cancelling them again must do no harm.
  cancelB();
  cancelAA();
}

TEST(Token, ChildOfEndedParentStartsEnded) {
  auto [parent, cancel] = WithCancel(Token{});
  cancel();
  auto [c, cc] = WithCancel(parent);
  EXPECT_TRUE(c.Err().SameAs(ErrCanceled));
  // The hour never gets to matter: the child takes over the end its parent already has, so the
  // reason is a cancellation and not a deadline.
  auto [d, cd] = WithTimeout(parent, 1h);
  EXPECT_TRUE(d.Err().SameAs(ErrCanceled)) << "the parent's reason is kept";
  cc();
  cd();
}

TEST(Token, TheSystemClockEndsADeadlineOnItsOwnThread) {
  auto [tok, cancel] = WithTimeout(Token{}, 1ms);
  ASSERT_TRUE(tok.Deadline().has_value());
  // Block on the channel only: something other than this thread must end the token.
  EXPECT_FALSE(tok.Done().Recv().has_value());
  // The end closes Done without sending anything, which is why the receive above came back empty.
  EXPECT_TRUE(tok.Err().SameAs(ErrDeadlineExceeded));
  cancel();
}

TEST_F(TokenDeadline, EndsWhenTheClockReachesItAndNotBefore) {
  auto [tok, cancel] = WithTimeout(root, 2s);
  EXPECT_EQ(tok.Deadline(), clock.Monotonic() + 2s);
  EXPECT_EQ(&tok.Clock(), &clock);
  // Stops one nanosecond short of the deadline, then lands exactly on it: a deadline counts as
  // reached when the clock equals it.
  clock.Advance(2s - 1ns);
  EXPECT_FALSE(tok.Err());
  EXPECT_FALSE(tok.Done().Closed());
  clock.Advance(1ns);
  // Ended within Advance: nothing left to wait for.
  EXPECT_TRUE(tok.Err().SameAs(ErrDeadlineExceeded));
  EXPECT_TRUE(tok.Done().Closed());
  EXPECT_EQ(clock.Pending(), 0u) << "the deadline fires once and is gone";
  clock.Advance(1h);
  EXPECT_TRUE(tok.Err().SameAs(ErrDeadlineExceeded));
  cancel();  // cancelling after the deadline keeps the deadline's reason
  EXPECT_TRUE(tok.Err().SameAs(ErrDeadlineExceeded));
}

TEST_F(TokenDeadline, AnAdvancePastSeveralDeadlinesEndsThemAll) {
  auto [a, ca] = WithTimeout(root, 1s);
  auto [b, cb] = WithTimeout(root, 2s);
  clock.Advance(1h);
  EXPECT_TRUE(a.Err().SameAs(ErrDeadlineExceeded));
  EXPECT_TRUE(b.Err().SameAs(ErrDeadlineExceeded));
  EXPECT_EQ(clock.Pending(), 0u);
  ca();
  cb();
}

TEST_F(TokenDeadline, AWaiterOnAnotherThreadIsWokenByTheDeadline) {
  auto [tok, cancel] = WithTimeout(root, 10ms);
  std::thread waiter([t = tok] { t.Wait(); });
  clock.Advance(10ms);
  waiter.join();
  EXPECT_TRUE(tok.Err().SameAs(ErrDeadlineExceeded));
  cancel();
}

TEST_F(TokenDeadline, ReachesDescendants) {
  auto [parent, cp] = WithTimeout(root, 10ms);
  auto [child, cc] = WithCancel(parent);
  Token v = WithValue(child, &kSourceKey, std::string("video"));
  EXPECT_EQ(&v.Clock(), &clock) << "descendants keep the clock";
  clock.Advance(10ms);
  EXPECT_TRUE(v.Err().SameAs(ErrDeadlineExceeded));
  EXPECT_TRUE(child.Err().SameAs(ErrDeadlineExceeded));
  EXPECT_TRUE(parent.Err().SameAs(ErrDeadlineExceeded));
  cp();
  cc();
}

TEST_F(TokenDeadline, CancelBeforeTheDeadlineGivesCanceledAndTakesTheCallbackAway) {
  auto [tok, cancel] = WithTimeout(root, 2s);
  auto [child, cc] = WithTimeout(tok, 1s);
  // At 500ms neither deadline, 1s for the child and 2s for tok, has been reached, so both
  // callbacks are still scheduled. Cancelling tok has to remove the child's as well as its own for
  // Pending() to read 0.
  clock.Advance(500ms);
  cancel();
  EXPECT_TRUE(tok.Err().SameAs(ErrCanceled));
  EXPECT_TRUE(child.Err().SameAs(ErrCanceled));
  EXPECT_EQ(clock.Pending(), 0u);
  clock.Advance(1h);
  EXPECT_TRUE(tok.Err().SameAs(ErrCanceled)) << "a deadline after the cancel changes nothing";
  EXPECT_TRUE(child.Err().SameAs(ErrCanceled));
  cc();
}

TEST_F(TokenDeadline, SeveralDeadlinesEndInTheirTimeOrder) {
  // Made out of order, one of them under another deadline token.
  auto [third, c3] = WithTimeout(root, 3s);
  auto [first, c1] = WithTimeout(root, 1s);
  // Two seconds is sooner than the parent's three, so this token keeps a deadline of its own.
  auto [second, c2] = WithTimeout(third, 2s);
  auto [last, c4] = WithTimeout(root, 4s);
  const Token* inOrder[] = {&first, &second, &third, &last};
  for (int step = 1; step <= 4; ++step) {
    SCOPED_TRACE(step);
    clock.Advance(1s);
    for (int i = 0; i < 4; ++i) {
      // After n seconds exactly the first n tokens have ended. At step 2 this also shows that
      // second's end does not climb to its parent, third.
      EXPECT_EQ(inOrder[i]->IsDone(), i < step) << "token " << i;
    }
  }
  c1();
  c2();
  c3();
  c4();
}

TEST_F(TokenDeadline, APassedOrPresentDeadlineEndsAtOnce) {
  const struct {
    const char* name;
    // Makes the token when called inside the loop, one case at a time, so the Pending() check
    // there sees no callback belonging to another case.
    std::function<std::pair<Token, CancelFunc>()> make;
  } cases[] = {
      {"a deadline in the past", [&] { return WithDeadline(root, clock.Monotonic() - 1s); }},
      {"a deadline now", [&] { return WithDeadline(root, clock.Monotonic()); }},
      {"a zero timeout", [&] { return WithTimeout(root, 0ns); }},
      {"a negative timeout", [&] { return WithTimeout(root, -1s); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tok, cancel] = c.make();
    EXPECT_TRUE(tok.Err().SameAs(ErrDeadlineExceeded));
    EXPECT_TRUE(tok.Done().Closed());
    EXPECT_EQ(clock.Pending(), 0u) << "nothing scheduled for a deadline already reached";
    cancel();
  }
}

TEST_F(TokenDeadline, ChildDeadlineNeverLaterThanParents) {
  auto [parent, cp] = WithTimeout(root, 1h);
  // Asks for 2h under a parent that ends at 1h, so the parent's deadline is the one reported and
  // the parent's callback ends both.
  auto [later, cl] = WithTimeout(parent, 2h);
  EXPECT_EQ(later.Deadline(), parent.Deadline());
  EXPECT_EQ(clock.Pending(), 1u) << "the later child needs no callback of its own";
  auto [sooner, cs] = WithTimeout(parent, 1min);
  EXPECT_EQ(sooner.Deadline(), clock.Monotonic() + 1min);
  // A token made without a deadline reports the nearest one above it, here the one-minute deadline
  // and not the parent's hour.
  auto [plain, cpl] = WithCancel(sooner);
  EXPECT_EQ(plain.Deadline(), sooner.Deadline());
  cs();
  EXPECT_FALSE(parent.Err());
  cp();
  cl();
  cpl();
}

TEST_F(TokenDeadline, ADroppedDeadlineTokenLeavesNoCallbackBehind) {
  for (int i = 0; i < 100; ++i) {
    auto [tok, cancel] = WithTimeout(root, 1h);
    // Reading 1 in each round also shows the previous round's callback is gone; if they piled up,
    // the second round would read 2.
    EXPECT_EQ(clock.Pending(), 1u);
    // Both go out of scope here, the cancel never called.
  }
  EXPECT_EQ(clock.Pending(), 0u);
  // A child kept alive by its cancel keeps its deadline; cancelling it takes the callback away.
  auto [tok, cancel] = WithTimeout(root, 1h);
  EXPECT_EQ(clock.Pending(), 1u);
  cancel();
  EXPECT_EQ(clock.Pending(), 0u);
}

TEST(Token, ADroppedDeadlineTokenLeavesNoCallbackOnTheSystemClock) {
  // The system clock is shared by the whole process, so the count is compared with a reading taken
  // first and not with zero.
  const std::size_t before = detail::PendingScheduled();
  {
    auto [tok, cancel] = WithTimeout(Token(), 1h);
    EXPECT_EQ(detail::PendingScheduled(), before + 1);
  }
  EXPECT_EQ(detail::PendingScheduled(), before);
}

TEST_F(TokenDeadline, WaitForReportsWhetherItEnded) {
  auto [tok, cancel] = WithCancel(root);
  // A live token: the wait ends when its clock has passed the duration, not a nanosecond sooner.
  auto waited = std::async(std::launch::async, [t = tok] { return t.WaitFor(5ms); });
  // Wait until the other thread has scheduled its timer. If the clock moved earlier, the 5ms would
  // count from a later start, the advances below would fall short and waited.get() would hang.
  clock.WaitForPending(1);
  clock.Advance(5ms - 1ns);
  EXPECT_EQ(clock.Pending(), 1u) << "the wait's timer fired early";
  clock.Advance(1ns);
  // False means the time ran out first; true, as after the cancel below, means the token ended.
  EXPECT_FALSE(waited.get());
  cancel();
  EXPECT_TRUE(tok.WaitFor(1h)) << "an ended token returns at once";
  // A token that can never end still waits on the clock it was given.
  auto never = std::async(std::launch::async, [t = root] { return t.WaitFor(1s); });
  clock.WaitForPending(1);
  clock.Advance(1s);
  EXPECT_FALSE(never.get());
}

TEST(Token, TypedValuesThroughAncestors) {
  Token g = WithValue(Token{}, &kGenerationKey, std::uint64_t{3});
  auto [c, cancel] = WithCancel(g);
  Token s = WithValue(c, &kSourceKey, std::string("feed-a"));
  auto [d, cd] = WithTimeout(s, 1h);

  // d holds no value itself: the lookup climbs through s and c to g and finds 3 there.
  EXPECT_EQ(d.Value<std::uint64_t>(&kGenerationKey), std::uint64_t{3});
  EXPECT_EQ(d.Value<std::string>(&kSourceKey), "feed-a");
  EXPECT_FALSE(g.Value<std::string>(&kSourceKey).has_value()) << "values are not seen by ancestors";
  // The entry exists but was stored as std::uint64_t. The type must match exactly; nothing is
  // converted to int.
  EXPECT_FALSE(d.Value<int>(&kGenerationKey).has_value()) << "a value of another type is absent";

  // The nearest value wins; the outer one is unchanged.
  Token g2 = WithValue(d, &kGenerationKey, std::uint64_t{4});
  EXPECT_EQ(g2.Value<std::uint64_t>(&kGenerationKey), std::uint64_t{4});
  EXPECT_EQ(d.Value<std::uint64_t>(&kGenerationKey), std::uint64_t{3});

  // A value node shares its parent's end.
  cancel();
  EXPECT_TRUE(s.Err().SameAs(ErrCanceled));
  EXPECT_TRUE(g2.Err().SameAs(ErrCanceled));
  // g sits above the cancelled token c, and an end travels downwards only; s, d and g2 all hang
  // below c.
  EXPECT_FALSE(g.Err());
  EXPECT_EQ(g2.Value<std::string>(&kSourceKey), "feed-a") << "values stay readable after the end";
  cd();
}

TEST(Token, IsCancellation) {
  EXPECT_TRUE(IsCancellation(ErrCanceled));
  Error deep = ErrCanceled;
  for (int i = 0; i < 20; ++i) deep = Wrapf(deep, "level {}", i);
  EXPECT_TRUE(IsCancellation(deep));
  // The cancellation sits in the second joined error and under a wrap, so the search has to look
  // into each branch and not just the first.
  EXPECT_TRUE(IsCancellation(Join(NewError("close failed"), Wrap(ErrCanceled, "run"))));
  EXPECT_FALSE(IsCancellation(ErrDeadlineExceeded));
  EXPECT_FALSE(IsCancellation(Wrap(ErrDeadlineExceeded, "read")));
  EXPECT_FALSE(IsCancellation(NewError("context canceled"))) << "identity, not text";
  EXPECT_FALSE(IsCancellation(Error{}));

  FakeClock clock;
  auto [tok, cancel] = WithTimeout(WithClock(Token{}, clock), 1ms);
  clock.Advance(1ms);
  // Running out of time is not a cancellation, even though both end a token; the cancelled token
  // below, wrapped the same way, is one.
  EXPECT_FALSE(IsCancellation(Wrap(tok.Err(), "read video")));
  auto [c, cc] = WithCancel(Token{});
  cc();
  EXPECT_TRUE(IsCancellation(Wrap(c.Err(), "read video")));
  cancel();
}

TEST(Token, ConcurrentCancelAndDerive) {
  // Children derived while the parent is being cancelled from other threads all end.
  for (int round = 0; round < 50; ++round) {
    auto [root, cancel] = WithCancel(Token{});
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread appends to its own made[t], so no lock is
    // needed; the lists are read after the joins.
    std::vector<std::vector<Token>> made(4);
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t, r = root] {
        for (int i = 0; i < 20; ++i) {
          // The timeouts last an hour on the system clock, so within the test a child ends through
          // the parent's cancel or, for every fifth one, its own.
          auto [c, cc] = (i % 2) ? WithCancel(r) : WithTimeout(r, 1h);
          made[t].push_back(c);
          if (i % 5 == 0) cc();
        }
      });
    }
    std::thread canceller([&] { cancel(); });
    canceller.join();
    for (auto& t : threads) t.join();
    for (auto& v : made) {
      // A child derived before the cancel is reached by it, and one derived after starts ended, so
      // all 80 of a round must be done whatever the interleaving.
      for (const Token& c : v) EXPECT_TRUE(c.IsDone());
    }
  }
}

TEST_F(TokenDeadline, DeadlinesMadeAndCancelledWhileTheClockMovesAllEnd) {
  std::atomic<bool> stop{false};
  std::thread mover([&] {
    while (!stop) clock.Advance(100us);
  });
  std::vector<std::vector<Token>> made(4);
  std::vector<std::thread> makers;
  for (int t = 0; t < 4; ++t) {
    makers.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < 200; ++i) {
        // Gives 0 to 499 microseconds while the clock moves in steps of 100, so a deadline may be
        // reached while its token is still being made, and 0 ends at once.
        auto [c, cancel] = WithTimeout(root, std::chrono::microseconds(rng() % 500));
        made[t].push_back(c);
        if (i % 3 == 0) cancel();
      }
    });
  }
  // The makers finish before the mover is stopped, so the clock keeps moving for as long as tokens
  // are being made.
  for (auto& m : makers) m.join();
  stop = true;
  mover.join();
  // Passes any deadline still ahead, as the longest is 499 microseconds. After it each token has
  // fired or been cancelled, and neither may leave a callback behind.
  clock.Advance(1s);
  for (const auto& v : made) {
    for (const Token& c : v) EXPECT_TRUE(c.IsDone());
  }
  EXPECT_EQ(clock.Pending(), 0u);
}

TEST(Token, WithClockSharesItsParentsEndAndValues) {
  FakeClock clock;
  auto [parent, cancel] = WithCancel(WithValue(Token{}, &kGenerationKey, std::uint64_t{7}));
  Token clocked = WithClock(parent, clock);
  EXPECT_EQ(&clocked.Clock(), &clock);
  EXPECT_EQ(&parent.Clock(), &SystemClock()) << "the parent keeps its own clock";
  EXPECT_EQ(clocked.Value<std::uint64_t>(&kGenerationKey), std::uint64_t{7});
  // Both tokens hand out the same channel, so waiting on either one sees the same end; only the
  // clock differs.
  EXPECT_EQ(clocked.Done(), parent.Done());
  cancel();
  EXPECT_TRUE(clocked.Err().SameAs(ErrCanceled));
}

}  // namespace
}  // namespace lumetta::base
