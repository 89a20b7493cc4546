#include "app/loop/stoppable_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "base/chan.hpp"

namespace lumetta::app {
namespace {

using namespace std::chrono_literals;

TEST(StoppableThread, AnEndedThreadIsJoined) {
  base::Chan<int> result(1);
  stoppableThread t("quick", [result] { result.Send(7); });
  EXPECT_EQ(result.Recv(), 7);
  EXPECT_TRUE(t.JoinBefore(std::chrono::steady_clock::now() + 10s));
  EXPECT_FALSE(t.joinable());
}

// A task stuck in a call that never returns (here: until the test lets it go) is left behind at
// the deadline instead of holding the caller.
TEST(StoppableThread, AStuckThreadIsLeftAtTheDeadline) {
  base::Chan<base::Unit> release(0);
  base::Chan<base::Unit> gone(0);
  {
    stoppableThread t("stuck", [release, gone] {
      release.Recv();
      gone.Close();
    });
    EXPECT_FALSE(t.JoinBefore(std::chrono::steady_clock::now() + 20ms));
    EXPECT_FALSE(t.joinable());
    EXPECT_EQ(t.name(), "stuck");
  }
  release.Close();  // the detached thread can finish; the test waits for it so nothing outlives it
  gone.Recv();
}

TEST(StoppableThread, NoThreadHasNothingToWaitFor) {
  stoppableThread none;
  EXPECT_FALSE(none.joinable());
  EXPECT_TRUE(none.JoinBefore(std::chrono::steady_clock::now()));
}

}  // namespace
}  // namespace lumetta::app
