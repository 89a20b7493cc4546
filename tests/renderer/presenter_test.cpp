// The present thread without a GPU: a fake present records what it was given. Runs under
// ThreadSanitizer: the fake's plain writes must be ordered before what the test reads after Wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include "renderer/presenter.hpp"

namespace lumetta::renderer {
namespace {

using namespace std::chrono_literals;

// Longer than any fake present here takes: a wait that gives up within it is a fault.
constexpr auto kPatience = 60s;

VkSwapchainKHR fakeSwapchain(uintptr_t n) {
  return reinterpret_cast<VkSwapchainKHR>(n);
}

TEST(WorsePresentResult, ErrorsOutrankStatusesAndTheFirstOfAKindStays) {
  struct Case {
    VkResult kept, next, want;
  };
  const std::vector<Case> cases = {
      {VK_SUCCESS, VK_SUCCESS, VK_SUCCESS},
      {VK_SUCCESS, VK_SUBOPTIMAL_KHR, VK_SUBOPTIMAL_KHR},
      {VK_SUBOPTIMAL_KHR, VK_SUCCESS, VK_SUBOPTIMAL_KHR},
      {VK_SUBOPTIMAL_KHR, VK_ERROR_OUT_OF_DATE_KHR, VK_ERROR_OUT_OF_DATE_KHR},
      {VK_ERROR_OUT_OF_DATE_KHR, VK_SUBOPTIMAL_KHR, VK_ERROR_OUT_OF_DATE_KHR},
      {VK_ERROR_OUT_OF_DATE_KHR, VK_ERROR_DEVICE_LOST, VK_ERROR_OUT_OF_DATE_KHR},
      {VK_ERROR_DEVICE_LOST, VK_SUCCESS, VK_ERROR_DEVICE_LOST},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(worsePresentResult(c.kept, c.next), c.want) << c.kept << " then " << c.next;
  }
}

TEST(Presenter, RunsEveryJobOnceInOrderAndWaitOrdersItsWork) {
  std::vector<PresentJob> seen;  // written by the present thread only while a job is in hand
  auto p = Presenter::Start([&seen](const PresentJob& job) {
    seen.push_back(job);
    return job.ImageIndex == 7 ? VK_SUBOPTIMAL_KHR : VK_SUCCESS;
  });
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  for (uint32_t i = 0; i < 50; ++i)
    ASSERT_FALSE((*p)->Post(PresentJob{fakeSwapchain(1), i, VK_NULL_HANDLE}, kPatience));
  ASSERT_FALSE((*p)->Wait(kPatience));
  ASSERT_EQ(seen.size(), 50u);
  for (uint32_t i = 0; i < 50; ++i) EXPECT_EQ(seen[i].ImageIndex, i);
  EXPECT_EQ((*p)->TakeResult(), VK_SUBOPTIMAL_KHR);
  EXPECT_EQ((*p)->TakeResult(), VK_SUCCESS) << "taken once";
}

// Timed on the given clock: from Post to the end of the present, for each finished one.
TEST(Presenter, TimesEachPresentFromPostToItsEnd) {
  struct Case {
    std::vector<int> clockMs;  // the clock's answers, in call order: Post, then end of present
    std::chrono::milliseconds want;
  };
  for (const Case& c :
       std::vector<Case>{{{100, 130}, 30ms}, {{100, 100}, 0ms}, {{100, 130, 200, 212}, 12ms}}) {
    std::atomic<std::size_t> calls{0};
    const std::vector<int> answers = c.clockMs;
    auto p = Presenter::Start([](const PresentJob&) { return VK_SUCCESS; },
                              [&] {
                                const std::size_t n = calls.fetch_add(1);
                                return std::chrono::steady_clock::time_point(
                                    std::chrono::milliseconds(answers.at(std::min(n, answers.size() - 1))));
                              });
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    EXPECT_EQ((*p)->LastPresentTime(), 0ns) << "nothing presented yet";
    for (std::size_t i = 0; i < answers.size() / 2; ++i) {
      ASSERT_FALSE(
          (*p)->Post(PresentJob{fakeSwapchain(1), static_cast<uint32_t>(i), VK_NULL_HANDLE}, kPatience));
      ASSERT_FALSE((*p)->Wait(kPatience));
    }
    EXPECT_EQ((*p)->LastPresentTime(), c.want);
  }
}

// A fake present that holds each job until the test releases it, then counts it.
struct HeldPresent {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  int presented = 0;  // read by the test only after Wait or the presenter's end

  Presenter::Run Run(VkResult result) {
    return [this, result](const PresentJob&) {
      released.wait();
      ++presented;
      return result;
    };
  }
};

TEST(Presenter, PostReturnsWhileThePresentIsStillRunning) {
  // A Post that waited for the job it hands over would never return here.
  HeldPresent held;
  auto p = Presenter::Start(held.Run(VK_ERROR_OUT_OF_DATE_KHR));
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  ASSERT_FALSE((*p)->Post(PresentJob{fakeSwapchain(2), 0, VK_NULL_HANDLE}, kPatience));
  EXPECT_EQ((*p)->TakeResult(), VK_SUCCESS) << "nothing has finished yet";
  held.release.set_value();
  ASSERT_FALSE((*p)->Wait(kPatience));
  EXPECT_EQ(held.presented, 1);
  EXPECT_EQ((*p)->TakeResult(), VK_ERROR_OUT_OF_DATE_KHR);
}

TEST(Presenter, EndsAtOnceWithNothingPosted) {
  int presented = 0;
  {
    auto p = Presenter::Start([&](const PresentJob&) {
      ++presented;
      return VK_SUCCESS;
    });
    ASSERT_TRUE(p.has_value()) << p.error().Text();
  }
  EXPECT_EQ(presented, 0);
}

// A present that never returns (a hung driver, a display server that stopped reading): every wait
// gives up after its bound instead of holding the frame loop, nothing more is handed over, and the
// end leaves the present to its thread instead of hanging the quit.
TEST(Presenter, APresentThatNeverReturnsHoldsNoWaitAndNotTheEnd) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto presented = std::make_shared<std::atomic<int>>(0);
  {
    auto p = Presenter::Start([released, presented](const PresentJob&) {
      released.wait();
      ++*presented;
      return VK_SUCCESS;
    });
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    ASSERT_FALSE((*p)->Post(PresentJob{fakeSwapchain(4), 0, VK_NULL_HANDLE}, kPatience));
    EXPECT_TRUE(base::Is((*p)->Wait(1ms), ErrPresentBusy));
    EXPECT_EQ((*p)->Wait(1ms).Text(), "present still running");
    EXPECT_TRUE(base::Is((*p)->Post(PresentJob{fakeSwapchain(4), 1, VK_NULL_HANDLE}, 1ms), ErrPresentBusy));
  }  // returns although the present is still in the driver
  EXPECT_EQ(presented->load(), 0);
  release->set_value();  // the thread left behind finishes on its own state
}

TEST(Presenter, APresentThatReturnsLateIsWaitedForAgain) {
  HeldPresent held;
  auto p = Presenter::Start(held.Run(VK_SUCCESS));
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  ASSERT_FALSE((*p)->Post(PresentJob{fakeSwapchain(5), 0, VK_NULL_HANDLE}, kPatience));
  EXPECT_TRUE(base::Is((*p)->Wait(1ms), ErrPresentBusy));
  held.release.set_value();
  ASSERT_FALSE((*p)->Wait(kPatience)) << "a slow present is no lasting fault";
  EXPECT_EQ(held.presented, 1);
  ASSERT_FALSE((*p)->Post(PresentJob{fakeSwapchain(5), 1, VK_NULL_HANDLE}, kPatience));
  ASSERT_FALSE((*p)->Wait(kPatience));
  EXPECT_EQ(held.presented, 2);
}

}  // namespace
}  // namespace lumetta::renderer
