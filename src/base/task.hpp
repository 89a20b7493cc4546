#pragma once
// A thread that runs one body to its end and hands over the error it returned on a channel with
// room for that one value: the thread never waits for a reader, and its owner can select on the
// end beside other events. A TaskPair is two tasks that stand or fall together.
//
//   auto task = base::StartTask([child] { return worker.Run(child); });
//   if (!task) return task.error();  // the system made no thread
//   Select().Recv(task->Result(), [&](std::optional<Error> err) { ... }).Recv(configs, ...).Wait();
//   task->Join();
//
//   auto pair = base::StartTaskPair(token, runController, runCoordinator);
//   auto [first, second] = (*pair)->Wait();  // the first to end cancelled the other
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "base/chan.hpp"
#include "base/error.hpp"
#include "base/token.hpp"

namespace lumetta::base {

// Makes a thread running body; an error (never an exception) when the system cannot. Tests pass
// one that fails on purpose.
using ThreadStarter = std::function<Result<std::thread>(std::function<void()> body)>;
Result<std::thread> StartThread(std::function<void()> body);

class Task {
 public:
  Task() = default;  // no thread: Result() is nil, the joins return at once
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept;  // joins the thread it held first
  ~Task();                                 // joins a thread still running, as std::thread would not

  bool Joinable() const { return thread_.joinable(); }
  // Holds the body's error once the body has returned, until someone takes it.
  const Chan<Error>& Result() const { return result_; }

  void Join();
  // Joins and gives true when the body ends before the deadline, a time of clock. Otherwise
  // detaches the thread and gives false: the caller must then not release anything the body may
  // still touch.
  bool JoinBefore(SteadyTime deadline, const Clock& clock = SystemClock());

 private:
  friend base::Result<Task> StartTask(std::function<Error()> body, const ThreadStarter& start);

  Chan<Error> result_;  // capacity 1; nil for no thread
  Chan<Unit> ended_;    // closed by the thread after it sent the result
  std::thread thread_;
};

base::Result<Task> StartTask(std::function<Error()> body, const ThreadStarter& start = StartThread);

using TaskBody = std::function<Error(const Token& token)>;

// Both bodies run under one cancellable child of the token given at the start, each on its own
// thread; the first to end cancels the other.
class TaskPair {
 public:
  TaskPair(const TaskPair&) = delete;
  TaskPair& operator=(const TaskPair&) = delete;
  ~TaskPair();  // cancels both and joins them

  // Blocks until both have ended; their errors in the order they ended. Later calls give the same.
  std::pair<Error, Error> Wait();

 private:
  friend base::Result<std::unique_ptr<TaskPair>> StartTaskPair(const Token& token, TaskBody a, TaskBody b,
                                                               const ThreadStarter& start);
  TaskPair() = default;

  CancelFunc cancel_;
  Task a_;
  Task b_;
  bool waited_ = false;
  std::pair<Error, Error> results_;
};

// Starts a, then b. When b cannot start, a is cancelled and joined before the error is given.
base::Result<std::unique_ptr<TaskPair>> StartTaskPair(const Token& token, TaskBody a, TaskBody b,
                                                      const ThreadStarter& start = StartThread);

}  // namespace lumetta::base
