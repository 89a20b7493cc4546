/*
 * Runs bodies on their own threads and passes each returned error through a one-slot channel. The
 * thread sends its result before closing ended_, so a closed ended_ means the body has returned
 * and a join is short. The two tasks of a pair share one cancellable child token; Wait cancels it
 * after the first result, then collects the second and joins both.
 */
#include "base/task.hpp"

#include <chrono>
#include <optional>
#include <system_error>

#include "base/select.hpp"
#include "base/timer.hpp"

namespace lumetta::base {

Result<std::thread> StartThread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return Fail(NewError(e.what()));
  }
}

Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    // Assigning over a std::thread that is still joinable would call std::terminate.
    Join();
    result_ = std::move(other.result_);
    ended_ = std::move(other.ended_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Task::~Task() {
  Join();
}

void Task::Join() {
  if (thread_.joinable()) thread_.join();
}

bool Task::JoinBefore(SteadyTime deadline, const Clock& clock) {
  if (!thread_.joinable()) return true;
  const auto left = deadline - clock.Monotonic();
  // A body that has already ended is joined even when the deadline has passed.
  bool ended = ended_.Closed();
  if (!ended && left > SteadyTime::duration::zero()) {
    Timer timer(std::chrono::duration_cast<std::chrono::nanoseconds>(left), clock);
    Select().Recv(ended_, [&](std::optional<Unit>) { ended = true; }).Recv(timer.C()).Wait();
  }
  if (ended) {
    thread_.join();
    return true;
  }
  thread_.detach();
  return false;
}

Result<Task> StartTask(std::function<Error()> body, const ThreadStarter& start) {
  Task task;
  task.result_ = Chan<Error>(1);
  task.ended_ = Chan<Unit>(0);
  // The thread holds its own channel handles, so moving the Task or detaching the thread leaves
  // them valid.
  auto thread = start([body = std::move(body), result = task.result_, ended = task.ended_] {
    result.Send(body());
    ended.Close();
  });
  if (!thread) return Fail(thread.error());
  task.thread_ = std::move(*thread);
  return task;
}

// Cancelled first, so that the members' joins do not wait for bodies that would run on.
TaskPair::~TaskPair() {
  if (cancel_) cancel_();
}

std::pair<Error, Error> TaskPair::Wait() {
  // The first call emptied both result channels; receiving from them again would block forever.
  if (waited_) return results_;
  Error first;
  const int which = Select()
                        .Recv(a_.Result(), [&](std::optional<Error> e) { first = e.value_or(Error{}); })
                        .Recv(b_.Result(), [&](std::optional<Error> e) { first = e.value_or(Error{}); })
                        .Wait();
  // Without this the receive below could wait on a body nobody told to stop.
  cancel_();
  // Position 0 means a ended first, so b still owes its result.
  const Error second = (which == 0 ? b_ : a_).Result().Recv().value_or(Error{});
  a_.Join();
  b_.Join();
  waited_ = true;
  results_ = {first, second};
  return results_;
}

Result<std::unique_ptr<TaskPair>> StartTaskPair(const Token& token, TaskBody a, TaskBody b,
                                                const ThreadStarter& start) {
  std::unique_ptr<TaskPair> pair(new TaskPair());
  auto [child, cancel] = WithCancel(token);
  pair->cancel_ = cancel;
  auto ta = StartTask([a = std::move(a), child = child] { return a(child); }, start);
  if (!ta) return Fail(ta.error());
  pair->a_ = std::move(*ta);
  auto tb = StartTask([b = std::move(b), child = child] { return b(child); }, start);
  if (!tb) return Fail(tb.error());  // the pair's destructor cancels a and joins it
  pair->b_ = std::move(*tb);
  return pair;
}

}  // namespace lumetta::base
