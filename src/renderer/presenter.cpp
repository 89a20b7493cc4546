/*
 * Hands presents to a worker thread through a single job slot guarded by one mutex and one
 * condition variable. The slot stays filled while the present runs, so an empty slot means the
 * worker is idle, and Post, Wait and the destructor all wait for that.
 */
#include "renderer/presenter.hpp"

#include <system_error>

#include "base/thread_name.hpp"

namespace lumetta::renderer {

const base::Error ErrPresentBusy = base::NewError("present still running");

VkResult worsePresentResult(VkResult kept, VkResult next) {
  if (kept == VK_SUCCESS) return next;
  // Positive codes are statuses, negative ones errors: SUBOPTIMAL then OUT_OF_DATE gives
  // OUT_OF_DATE, and so does the reverse order.
  if (kept > 0 && next < 0) return next;
  return kept;
}

base::Result<std::unique_ptr<Presenter>> Presenter::Start(Run run, Now now) {
  auto s = std::make_shared<state>();
  s->run = std::move(run);
  s->now = std::move(now);
  std::unique_ptr<Presenter> p(new Presenter(s));
  try {
    // The lambda's own shared_ptr keeps the state alive after a detach. An exception escaping run
    // would terminate the program.
    p->thread_ = std::thread([s] {
      base::NameThisThread("present");
      loop(s);
    });
  } catch (const std::system_error& e) {
    return base::Fail(base::Errorf("start present thread: {}", e.what()));
  }
  return p;
}

Presenter::~Presenter() {
  bool idle = false;
  {
    std::unique_lock lock(s_->mu);
    // A zero wait still tests the slot once, so a present that has finished since is joined, not
    // detached.
    const auto within = gaveUp_ ? std::chrono::nanoseconds(0) : std::chrono::nanoseconds(kPresentEndWait);
    idle = s_->changed.wait_for(lock, within, [this] { return !s_->job.has_value(); });
    s_->stop = true;
  }
  s_->changed.notify_all();
  if (!thread_.joinable()) return;
  if (idle) {
    thread_.join();
  } else {
    thread_.detach();  // it ends when its present returns, if ever; the state lives on with it
  }
}

base::Error Presenter::Post(const PresentJob& job, std::chrono::nanoseconds within) {
  {
    std::unique_lock lock(s_->mu);
    gaveUp_ = !s_->changed.wait_for(lock, within, [this] { return !s_->job.has_value(); });
    if (gaveUp_) return ErrPresentBusy;
    s_->job = job;
    s_->postedAt = s_->now();
  }
  s_->changed.notify_all();
  return {};
}

base::Error Presenter::Wait(std::chrono::nanoseconds within) {
  std::unique_lock lock(s_->mu);
  gaveUp_ = !s_->changed.wait_for(lock, within, [this] { return !s_->job.has_value(); });
  return gaveUp_ ? ErrPresentBusy : base::Error{};
}

VkResult Presenter::TakeResult() {
  std::lock_guard lock(s_->mu);
  return std::exchange(s_->result, VK_SUCCESS);
}

std::chrono::nanoseconds Presenter::LastPresentTime() {
  std::lock_guard lock(s_->mu);
  return s_->lastPresentTime;
}

void Presenter::loop(const std::shared_ptr<state>& s) {
  std::unique_lock lock(s->mu);
  for (;;) {
    s->changed.wait(lock, [&] { return s->stop || s->job.has_value(); });
    if (!s->job) return;  // stopping, nothing in hand
    const PresentJob job = *s->job;
    // Unlocked while presenting, so that Wait and Post can time out instead of blocking on the
    // mutex.
    lock.unlock();
    const VkResult r = s->run(job);
    const auto done = s->now();
    lock.lock();
    s->lastPresentTime = done - s->postedAt;
    // Stored before the slot is emptied, so a caller whose Wait succeeded finds this job's result
    // in TakeResult.
    s->result = worsePresentResult(s->result, r);
    s->job.reset();
    s->changed.notify_all();
  }
}

}  // namespace lumetta::renderer
