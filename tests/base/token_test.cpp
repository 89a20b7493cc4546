#include "base/token.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/select.hpp"
#include "base/timer_service.hpp"

namespace lumetta::base {
namespace {

using namespace std::chrono_literals;

const char kGenerationKey = 0;
const char kSourceKey = 0;

TEST(Token, BackgroundNeverEnds) {
  Token bg;
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.IsDone());
  EXPECT_TRUE(bg.Done().IsNil());
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_FALSE(bg.Value<std::uint64_t>(&kGenerationKey).has_value());
  EXPECT_FALSE(bg.WaitFor(1ms));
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
  EXPECT_TRUE(tok.WaitFor(1h));
  cancel();  // a second cancel changes nothing
  EXPECT_TRUE(tok.Err().SameAs(ErrCanceled));
}

TEST(Token, CancelWakesABlockedWaiter) {
  auto [tok, cancel] = WithCancel(Token{});
  std::thread waiter([t = tok] { t.Wait(); });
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
    auto [a, ca] = WithCancel(root);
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
  cancelB();
  cancelAA();
}

TEST(Token, ChildOfEndedParentStartsEnded) {
  auto [parent, cancel] = WithCancel(Token{});
  cancel();
  auto [c, cc] = WithCancel(parent);
  EXPECT_TRUE(c.Err().SameAs(ErrCanceled));
  auto [d, cd] = WithTimeout(parent, 1h);
  EXPECT_TRUE(d.Err().SameAs(ErrCanceled)) << "the parent's reason is kept";
  cc();
  cd();
}

TEST(Token, DeadlineFiresWithoutPolling) {
  auto [tok, cancel] = WithTimeout(Token{}, 20ms);
  ASSERT_TRUE(tok.Deadline().has_value());
  // Not ended before its deadline (a loaded machine may well have passed it by now).
  if (tok.Err()) {
    EXPECT_GE(std::chrono::steady_clock::now(), *tok.Deadline());
  }
  // Block on the channel only: something other than this thread must end the token.
  EXPECT_FALSE(tok.Done().Recv().has_value());
  EXPECT_TRUE(tok.Err().SameAs(ErrDeadlineExceeded));
  EXPECT_GE(std::chrono::steady_clock::now(), *tok.Deadline());
  cancel();  // cancelling after the deadline keeps the deadline's reason
  EXPECT_TRUE(tok.Err().SameAs(ErrDeadlineExceeded));
}

TEST(Token, DeadlineReachesDescendants) {
  auto [parent, cp] = WithTimeout(Token{}, 10ms);
  auto [child, cc] = WithCancel(parent);
  Token v = WithValue(child, &kSourceKey, std::string("video"));
  v.Wait();
  EXPECT_TRUE(child.Err().SameAs(ErrDeadlineExceeded));
  EXPECT_TRUE(parent.Err().SameAs(ErrDeadlineExceeded));
  cp();
  cc();
}

TEST(Token, DeadlineOrder) {
  // The earlier of two deadlines fires first, whichever was created first.
  auto [late, cl] = WithTimeout(Token{}, 2s);
  auto [early, ce] = WithTimeout(Token{}, 30ms);
  int first = -1;
  Select().Done(late, [&] { first = 0; }).Done(early, [&] { first = 1; }).Wait();
  EXPECT_EQ(first, 1);
  EXPECT_FALSE(late.Err());
  cl();
  ce();
}

TEST(Token, PassedDeadlineEndsAtOnce) {
  auto [tok, cancel] = WithDeadline(Token{}, std::chrono::steady_clock::now() - 1s);
  EXPECT_TRUE(tok.Err().SameAs(ErrDeadlineExceeded));
  EXPECT_TRUE(tok.Done().Closed());
  auto [z, cz] = WithTimeout(Token{}, 0ns);
  EXPECT_TRUE(z.Err().SameAs(ErrDeadlineExceeded));
  cancel();
  cz();
}

TEST(Token, ChildDeadlineNeverLaterThanParents) {
  auto [parent, cp] = WithTimeout(Token{}, 1h);
  auto [later, cl] = WithTimeout(parent, 2h);
  EXPECT_EQ(later.Deadline(), parent.Deadline());
  auto [sooner, cs] = WithTimeout(parent, 1min);
  ASSERT_TRUE(sooner.Deadline().has_value());
  EXPECT_LT(*sooner.Deadline(), *parent.Deadline());
  auto [plain, cpl] = WithCancel(sooner);
  EXPECT_EQ(plain.Deadline(), sooner.Deadline());
  cs();
  EXPECT_FALSE(parent.Err());
  cp();
  cl();
  cpl();
}

TEST(Token, ADroppedDeadlineTokenLeavesNoCallbackBehind) {
  const std::size_t before = detail::PendingScheduled();
  for (int i = 0; i < 100; ++i) {
    auto [tok, cancel] = WithTimeout(Token(), 1h);
    EXPECT_EQ(detail::PendingScheduled(), before + 1);
    // Both go out of scope here, the cancel never called.
  }
  EXPECT_EQ(detail::PendingScheduled(), before);
  // A child kept alive by its cancel keeps its deadline; cancelling it takes the callback away.
  auto [tok, cancel] = WithTimeout(Token(), 1h);
  EXPECT_EQ(detail::PendingScheduled(), before + 1);
  cancel();
  EXPECT_EQ(detail::PendingScheduled(), before);
}

TEST(Token, CancelBeforeDeadlineGivesCanceled) {
  auto [tok, cancel] = WithTimeout(Token{}, 1h);
  cancel();
  EXPECT_TRUE(tok.Err().SameAs(ErrCanceled));
}

TEST(Token, WaitForReportsWhetherItEnded) {
  auto [tok, cancel] = WithCancel(Token{});
  EXPECT_FALSE(tok.WaitFor(5ms));
  cancel();
  EXPECT_TRUE(tok.WaitFor(1h));
}

TEST(Token, TypedValuesThroughAncestors) {
  Token g = WithValue(Token{}, &kGenerationKey, std::uint64_t{3});
  auto [c, cancel] = WithCancel(g);
  Token s = WithValue(c, &kSourceKey, std::string("feed-a"));
  auto [d, cd] = WithTimeout(s, 1h);

  EXPECT_EQ(d.Value<std::uint64_t>(&kGenerationKey), std::uint64_t{3});
  EXPECT_EQ(d.Value<std::string>(&kSourceKey), "feed-a");
  EXPECT_FALSE(g.Value<std::string>(&kSourceKey).has_value()) << "values are not seen by ancestors";
  EXPECT_FALSE(d.Value<int>(&kGenerationKey).has_value()) << "a value of another type is absent";

  // The nearest value wins; the outer one is unchanged.
  Token g2 = WithValue(d, &kGenerationKey, std::uint64_t{4});
  EXPECT_EQ(g2.Value<std::uint64_t>(&kGenerationKey), std::uint64_t{4});
  EXPECT_EQ(d.Value<std::uint64_t>(&kGenerationKey), std::uint64_t{3});

  // A value node shares its parent's end.
  cancel();
  EXPECT_TRUE(s.Err().SameAs(ErrCanceled));
  EXPECT_TRUE(g2.Err().SameAs(ErrCanceled));
  EXPECT_FALSE(g.Err());
  EXPECT_EQ(g2.Value<std::string>(&kSourceKey), "feed-a") << "values stay readable after the end";
  cd();
}

TEST(Token, IsCancellation) {
  EXPECT_TRUE(IsCancellation(ErrCanceled));
  Error deep = ErrCanceled;
  for (int i = 0; i < 20; ++i) deep = Wrapf(deep, "level {}", i);
  EXPECT_TRUE(IsCancellation(deep));
  EXPECT_TRUE(IsCancellation(Join(NewError("close failed"), Wrap(ErrCanceled, "run"))));
  EXPECT_FALSE(IsCancellation(ErrDeadlineExceeded));
  EXPECT_FALSE(IsCancellation(Wrap(ErrDeadlineExceeded, "read")));
  EXPECT_FALSE(IsCancellation(NewError("context canceled"))) << "identity, not text";
  EXPECT_FALSE(IsCancellation(Error{}));

  auto [tok, cancel] = WithTimeout(Token{}, 1ms);
  tok.Wait();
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
    std::vector<std::vector<Token>> made(4);
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t, r = root] {
        for (int i = 0; i < 20; ++i) {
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
      for (const Token& c : v) EXPECT_TRUE(c.IsDone());
    }
  }
}

}  // namespace
}  // namespace lumetta::base
