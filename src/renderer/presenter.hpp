#pragma once
// Runs the swapchain's presentation on a thread of its own, one present at a time. Lavapipe's
// software present waits inside vkQueuePresentKHR until the frame is rendered, then copies the
// whole image to the X server; on the frame loop's thread that stalled the loop for the render and
// the copy of every frame. Here the loop hands the present over and goes on with its turn (taking
// and staging the next frame, building the overlay) while the previous frame is rendered and shown.
//
// Every wait for a present is bounded: a present that does not return (a hung driver, a display
// server that stopped reading) gives ErrPresentBusy instead of holding the caller, so the frame loop
// keeps answering its window and a quit still ends the program. The end waits a short while for
// the present in hand and then leaves it to its thread, which owns what it touches.
//
// Thread: Post, Wait and TakeResult are called from one thread (the frame loop's). The caller must
// not touch the queue or the swapchain while a present is in hand: it calls Wait first, and only a
// Wait that succeeded allows it. Wait's return orders everything the present did before whatever the
// caller does next.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/error.hpp"
#include "renderer/dispatch.hpp"

namespace lumetta::renderer {

// "present still running": the previous present has not returned within the wait's bound.
extern const base::Error ErrPresentBusy;

// One image to present: the swapchain, the acquired image's index and the semaphore that the
// image's rendering signals.
struct PresentJob {
  VkSwapchainKHR Swapchain = VK_NULL_HANDLE;
  uint32_t ImageIndex = 0;
  VkSemaphore RenderFinished = VK_NULL_HANDLE;
};

// Combines the results of several presents into the one to report: an error outranks a status
// (VK_SUBOPTIMAL_KHR), and the first of each kind is kept.
VkResult worsePresentResult(VkResult kept, VkResult next);

// How long a draw waits for the previous present: longer than any present of a working driver on a
// loaded machine, short enough that a hung one leaves the frame loop answering its window.
inline constexpr std::chrono::milliseconds kPresentTurnWait{250};
// How long a rebuild (of the swapchain or the frame buffers) waits for the present in hand.
inline constexpr std::chrono::seconds kPresentPatience{5};
// How long the end waits for the present in hand before leaving it to its thread: quit stays
// within a second.
inline constexpr std::chrono::milliseconds kPresentEndWait{300};

class Presenter {
 public:
  using Run = std::function<VkResult(const PresentJob&)>;
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  // Starts the thread that calls run for each posted job. "start present thread: <reason>" when
  // the system refuses a thread. now times the presents (any thread).
  static base::Result<std::unique_ptr<Presenter>> Start(Run run, Now now = std::chrono::steady_clock::now);

  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;
  // Waits at most kPresentEndWait for the job in hand (not at all when the last Wait gave up on it),
  // then ends the thread; a present that has not returned is left to it.
  ~Presenter();

  // Waits at most `within` until the previous job has finished, then hands this one over and
  // returns at once. ErrPresentBusy, with nothing posted, when the previous one is still running.
  base::Error Post(const PresentJob& job, std::chrono::nanoseconds within);
  // Returns when no job is waiting or running; ErrPresentBusy when one still is after `within`.
  base::Error Wait(std::chrono::nanoseconds within);
  // The combined result of the jobs finished since the last call (VK_SUCCESS when none failed),
  // and clears it. Does not wait.
  VkResult TakeResult();
  // From Post to the end of the last finished present; zero before the first. With a software
  // driver that renders inside the present, the time a drawn frame takes to reach the screen.
  std::chrono::nanoseconds LastPresentTime();

 private:
  // Shared with the thread, which may outlive the presenter when its present never returns.
  struct state {
    Run run;
    Now now;
    std::mutex mu;
    std::condition_variable changed;
    std::chrono::steady_clock::time_point postedAt{};  // of the job in hand
    std::chrono::nanoseconds lastPresentTime{0};
    std::optional<PresentJob> job;  // posted or running; cleared when run returns
    bool stop = false;
    VkResult result = VK_SUCCESS;
  };
  explicit Presenter(std::shared_ptr<state> s) : s_(std::move(s)) {}
  static void loop(const std::shared_ptr<state>& s);

  std::shared_ptr<state> s_;
  bool gaveUp_ = false;  // the last Wait or Post found the job in hand still running
  std::thread thread_;
};

}  // namespace lumetta::renderer
