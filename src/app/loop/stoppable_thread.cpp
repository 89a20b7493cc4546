/*
 * Runs a body on its own thread and closes a channel when it returns, so a join can be replaced by
 * a wait with a deadline.
 */
#include "app/loop/stoppable_thread.hpp"

#include <chrono>
#include <utility>

#include "base/select.hpp"
#include "base/timer.hpp"

namespace lumetta::app {

stoppableThread::stoppableThread(std::string name, std::function<void()> body)
    : name_(std::move(name)), ended_(0) {
  // The thread keeps its own channel handle, so closing it works even after a detach.
  thread_ = std::thread([body = std::move(body), ended = ended_] {
    body();
    ended.Close();
  });
}

stoppableThread::~stoppableThread() {
  if (thread_.joinable()) thread_.join();
}

bool stoppableThread::JoinBefore(base::SteadyTime deadline) {
  if (!thread_.joinable()) return true;
  const auto left = deadline - std::chrono::steady_clock::now();
  bool ended = false;
  if (left > std::chrono::steady_clock::duration::zero()) {
    base::Timer timer(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
    base::Select().Recv(ended_, [&](std::optional<base::Unit>) { ended = true; }).Recv(timer.C()).Wait();
    timer.Stop();
  } else {
    // With no time left, a body that has already ended is still joined.
    ended = ended_.Closed();
  }
  if (ended) {
    thread_.join();
    return true;
  }
  thread_.detach();
  return false;
}

}  // namespace lumetta::app
