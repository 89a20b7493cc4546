#include "base/task.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "base/select.hpp"

namespace lumetta::base {
namespace {

using namespace std::chrono_literals;

const Error kBoom = NewError("boom");
const Error kOther = NewError("other");

// Nobody advances it: a join that waited for its deadline would hang the suite rather than pass.
const FakeClock kStoppedClock;

SteadyTime in(std::chrono::nanoseconds d) {
  return kStoppedClock.Monotonic() + d;
}

// A starter that cannot make the n-th thread (counting from 1), as a machine out of threads.
ThreadStarter failingAt(int n) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  return [calls, n](std::function<void()> body) -> Result<std::thread> {
    if (++*calls == n) return Fail(NewError("Resource temporarily unavailable"));
    return StartThread(std::move(body));
  };
}

TEST(Task, TheResultWaitsInItsSlotWhileNobodyReads) {
  for (const Error& want : {Error{}, kBoom}) {
    SCOPED_TRACE(want ? want.Text() : "no error");
    auto task = StartTask([want] { return want; });
    ASSERT_TRUE(task.has_value());
    // The body's thread ended without anyone taking its result: the slot had room for it.
    EXPECT_TRUE(task->JoinBefore(in(1h), kStoppedClock));
    EXPECT_FALSE(task->Joinable());
    std::optional<Error> got = task->Result().TryRecv();
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(want ? got->SameAs(want) : !*got) << got->Text();
  }
}

TEST(Task, AnOwnerCanSelectOnTheEnd) {
  Chan<Unit> release(0);
  auto task = StartTask([release] {
    release.Recv();
    return kBoom;
  });
  ASSERT_TRUE(task.has_value());
  EXPECT_FALSE(task->Result().TryRecv().has_value());  // still running: nothing yet
  release.Send(Unit{});
  Error got;
  Select().Recv(task->Result(), [&](std::optional<Error> e) { got = e.value_or(Error{}); }).Wait();
  EXPECT_TRUE(got.SameAs(kBoom));
  task->Join();
  EXPECT_FALSE(task->Joinable());
}

// A body stuck in a call that never returns (here: until the test lets it go) is left behind at
// the deadline instead of holding the caller.
TEST(Task, AStuckBodyIsLeftAtTheDeadline) {
  Chan<Unit> release(0);
  Chan<Unit> gone(0);
  {
    auto task = StartTask([release, gone] {
      release.Recv();
      gone.Close();
      return Error{};
    });
    ASSERT_TRUE(task.has_value());
    FakeClock clock;
    std::thread mover([&] {
      clock.WaitForPending(1);  // the join is waiting for its deadline
      clock.Advance(20ms);
    });
    EXPECT_FALSE(task->JoinBefore(clock.Monotonic() + 20ms, clock));
    mover.join();
    EXPECT_FALSE(task->Joinable());
  }
  release.Close();  // the detached thread can finish; the test waits for it so nothing outlives it
  gone.Recv();
}

TEST(Task, NoThreadHasNothingToWaitFor) {
  Task none;
  EXPECT_FALSE(none.Joinable());
  EXPECT_TRUE(none.Result().IsNil());
  EXPECT_TRUE(none.JoinBefore(in(0ns), kStoppedClock));
  none.Join();
}

TEST(Task, AThreadThatCannotBeMadeIsAnErrorAndTheBodyNeverRuns) {
  std::atomic<bool> ran{false};
  auto task = StartTask(
      [&ran] {
        ran = true;
        return Error{};
      },
      failingAt(1));
  ASSERT_FALSE(task.has_value());
  EXPECT_EQ(task.error().Text(), "Resource temporarily unavailable");
  EXPECT_FALSE(ran);
}

TEST(Task, AssigningOverARunningTaskJoinsItFirst) {
  std::atomic<bool> firstEnded{false};
  Chan<Unit> release(0);
  auto first = StartTask([&firstEnded, release] {
    release.Recv();
    firstEnded = true;
    return Error{};
  });
  ASSERT_TRUE(first.has_value());
  Task held = std::move(*first);
  std::thread releaser([release] { release.Send(Unit{}); });
  held = std::move(*StartTask([] { return kOther; }));
  EXPECT_TRUE(firstEnded);  // joined before the new one took its place
  releaser.join();
  held.Join();
  EXPECT_TRUE(held.Result().Recv()->SameAs(kOther));
}

// A body that ends at once with err.
TaskBody endsWith(Error err) {
  return [err](const Token&) { return err; };
}
// A body that waits for its token, records that it saw a cancellation and returns the token's error.
TaskBody waitsForToken(std::atomic<bool>* sawCancel = nullptr) {
  return [sawCancel](const Token& t) {
    t.Wait();
    if (sawCancel) *sawCancel = IsCancellation(t.Err());
    return t.Err();
  };
}

TEST(TaskPair, TheFirstToEndCancelsTheOtherAndResultsComeInTheOrderTheyEnded) {
  struct Case {
    const char* name;
    bool aEnds;  // a ends by itself, b waits for the cancellation; else the other way round
    Error ending;
  };
  const Case cases[] = {
      {"a ends with an error", true, kBoom},
      {"a ends without an error", true, {}},
      {"b ends with an error", false, kOther},
      {"b ends without an error", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> otherCancelled{false};
    auto pair = c.aEnds ? StartTaskPair(Token(), endsWith(c.ending), waitsForToken(&otherCancelled))
                        : StartTaskPair(Token(), waitsForToken(&otherCancelled), endsWith(c.ending));
    ASSERT_TRUE(pair.has_value());
    auto [first, second] = (*pair)->Wait();
    EXPECT_TRUE(c.ending ? first.SameAs(c.ending) : !first) << first.Text();
    EXPECT_TRUE(second.SameAs(ErrCanceled)) << second.Text();
    EXPECT_TRUE(otherCancelled);
    auto [again, againSecond] = (*pair)->Wait();  // a second call gives the same, without waiting
    EXPECT_TRUE(c.ending ? again.SameAs(c.ending) : !again);
    EXPECT_TRUE(againSecond.SameAs(ErrCanceled));
  }
}

TEST(TaskPair, TheTokensEndReachesBoth) {
  auto [tok, cancel] = WithCancel(Token());
  auto pair = StartTaskPair(tok, waitsForToken(), waitsForToken());
  ASSERT_TRUE(pair.has_value());
  std::thread canceller([cancel = cancel] { cancel(); });
  auto [first, second] = (*pair)->Wait();
  canceller.join();
  EXPECT_TRUE(first.SameAs(ErrCanceled));
  EXPECT_TRUE(second.SameAs(ErrCanceled));
}

TEST(TaskPair, DroppingAPairCancelsAndJoinsBoth) {
  std::atomic<bool> aCancelled{false};
  std::atomic<bool> bCancelled{false};
  {
    auto pair = StartTaskPair(Token(), waitsForToken(&aCancelled), waitsForToken(&bCancelled));
    ASSERT_TRUE(pair.has_value());
  }
  EXPECT_TRUE(aCancelled);
  EXPECT_TRUE(bCancelled);
}

TEST(TaskPair, WhenAThreadCannotBeMadeWhatStartedIsStoppedFirst) {
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    std::atomic<int> started{0};
    std::atomic<bool> aCancelled{false};
    const TaskBody a = [&](const Token& t) {
      ++started;
      return waitsForToken(&aCancelled)(t);
    };
    const TaskBody b = [&](const Token&) {
      ++started;
      return Error{};
    };
    auto pair = StartTaskPair(Token(), a, b, failingAt(n));
    ASSERT_FALSE(pair.has_value());
    EXPECT_EQ(pair.error().Text(), "Resource temporarily unavailable");
    // Returned only after the started body saw its cancellation and its thread was joined.
    EXPECT_EQ(started, n - 1);
    EXPECT_EQ(aCancelled.load(), n == 2);
  }
}

}  // namespace
}  // namespace lumetta::base
