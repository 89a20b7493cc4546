#pragma once
// Runs the swapchain's presentation on a thread of its own, one present at a time. Lavapipe's
// software present waits inside vkQueuePresentKHR until the frame is rendered, then copies the
// whole image to the X server; on the frame loop's thread that stalled the loop for the render and
// the copy of every frame. Here the loop hands the present over and goes on with its turn (taking
// and staging the next frame, building the overlay) while the previous frame is rendered and shown.
//
// Thread: Post, Wait and TakeResult are called from one thread (the frame loop's). The caller must
// not touch the queue or the swapchain while a present is in hand: it calls Wait first. Wait's
// return orders everything the present did before whatever the caller does next.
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

class Presenter {
 public:
  using Run = std::function<VkResult(const PresentJob&)>;
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  // Starts the thread that calls run for each posted job. "start present thread: <reason>" when
  // the system refuses a thread. now times the presents (any thread).
  static base::Result<std::unique_ptr<Presenter>> Start(Run run, Now now = std::chrono::steady_clock::now);

  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;
  // Finishes the job in hand, then ends the thread.
  ~Presenter();

  // Waits until the previous job has finished, then hands this one over and returns at once.
  void Post(const PresentJob& job);
  // Returns when no job is waiting or running.
  void Wait();
  // The combined result of the jobs finished since the last call (VK_SUCCESS when none failed),
  // and clears it. Does not wait.
  VkResult TakeResult();
  // From Post to the end of the last finished present; zero before the first. With a software
  // driver that renders inside the present, the time a drawn frame takes to reach the screen.
  std::chrono::nanoseconds LastPresentTime();

 private:
  Presenter(Run run, Now now) : run_(std::move(run)), now_(std::move(now)) {}
  void loop();

  Run run_;
  Now now_;
  std::mutex mu_;
  std::chrono::steady_clock::time_point postedAt_{};  // of the job in hand
  std::chrono::nanoseconds lastPresentTime_{0};
  std::condition_variable changed_;
  std::optional<PresentJob> job_;  // posted or running; cleared when run_ returns
  bool stop_ = false;
  VkResult result_ = VK_SUCCESS;
  std::thread thread_;
};

}  // namespace lumetta::renderer
