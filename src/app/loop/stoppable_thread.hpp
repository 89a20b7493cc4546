#pragma once
// A thread that tells when its body has ended, so shutdown can wait for it with a bound instead of
// for ever: a task stuck in a call that never returns must not keep the program from quitting.
//
//   stoppableThread t("playback controller", [&] { controller.Run(token, ...); });
//   cancel();
//   if (!t.JoinBefore(deadline)) log("playback controller did not stop"), leave without it;
#include <functional>
#include <string>
#include <thread>

#include "base/chan.hpp"
#include "base/token.hpp"

namespace lumetta::app {

class stoppableThread {
 public:
  stoppableThread() = default;  // no thread
  stoppableThread(std::string name, std::function<void()> body);
  stoppableThread(stoppableThread&&) = default;
  stoppableThread& operator=(stoppableThread&&) = default;
  ~stoppableThread();  // joins a thread still running (as std::thread would not)

  bool joinable() const { return thread_.joinable(); }
  const std::string& name() const { return name_; }

  // Waits until the body has ended or the deadline passes. Ended: joins and gives true. Still
  // running: detaches it and gives false; the caller must then leave the process without releasing
  // what the thread may still touch.
  bool JoinBefore(base::SteadyTime deadline);

 private:
  std::string name_;
  base::Chan<base::Unit> ended_;  // closed by the thread when its body returns
  std::thread thread_;
};

}  // namespace lumetta::app
