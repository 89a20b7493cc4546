/*
 * Hands one present at a time from the posting thread to a worker through job_, which stays set
 * from Post until run_ has returned. One mutex guards the job, the stop flag, the combined result
 * and the timing, and one condition variable signals both ways: work posted and work finished.
 */
#include "renderer/presenter.hpp"

#include <system_error>

namespace lumetta::renderer {

VkResult worsePresentResult(VkResult kept, VkResult next) {
  if (kept == VK_SUCCESS) return next;
  // Vulkan errors are negative and statuses positive: suboptimal then out of date gives out of
  // date, while the reverse order keeps the error.
  if (kept > 0 && next < 0) return next;
  return kept;
}

base::Result<std::unique_ptr<Presenter>> Presenter::Start(Run run, Now now) {
  std::unique_ptr<Presenter> p(new Presenter(std::move(run), std::move(now)));
  try {
    p->thread_ = std::thread([raw = p.get()] { raw->loop(); });
  } catch (const std::system_error& e) {
    return base::Fail(base::Errorf("start present thread: {}", e.what()));
  }
  return p;
}

Presenter::~Presenter() {
  {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return !job_.has_value(); });
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Presenter::Post(const PresentJob& job) {
  {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return !job_.has_value(); });
    job_ = job;
    postedAt_ = now_();
  }
  changed_.notify_all();
}

void Presenter::Wait() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return !job_.has_value(); });
}

VkResult Presenter::TakeResult() {
  std::lock_guard lock(mu_);
  return std::exchange(result_, VK_SUCCESS);
}

std::chrono::nanoseconds Presenter::LastPresentTime() {
  std::lock_guard lock(mu_);
  return lastPresentTime_;
}

void Presenter::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || job_.has_value(); });
    if (!job_) return;  // stopping, nothing in hand
    const PresentJob job = *job_;
    // run_ goes without the lock, so TakeResult and LastPresentTime do not block for a whole
    // present; job_ stays set and holds back Post and Wait.
    lock.unlock();
    const VkResult r = run_(job);
    const auto done = now_();
    lock.lock();
    lastPresentTime_ = done - postedAt_;
    result_ = worsePresentResult(result_, r);
    job_.reset();
    changed_.notify_all();
  }
}

}  // namespace lumetta::renderer
