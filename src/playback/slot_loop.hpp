#pragma once
// The loop the three slots share: at most one worker task at a time, replaced on every valid
// configuration, always stopped by cancel-then-wait so that an old worker's last statuses come
// before its successor's first.
#include <functional>
#include <optional>
#include <string_view>

#include "base/chan.hpp"
#include "base/error.hpp"
#include "base/select.hpp"
#include "base/task.hpp"
#include "base/token.hpp"

namespace lumetta::playback {

template <class Config>
struct slotLoopSetup {
  std::function<base::Error(const base::Token&, const Config&)> runWorker;
  std::function<base::Error(const Config&)> validate;
  std::function<bool(const Config&)> active;
  std::string_view initialPrefix;                 // "validate initial video config"
  base::ThreadStarter start = base::StartThread;  // tests make it fail
};

template <class Config>
base::Error runSlotLoop(const base::Token& token, const Config& initial, const base::Chan<Config>& configs,
                        const slotLoopSetup<Config>& loopSetup) {
  if (base::Error err = loopSetup.validate(initial)) return base::Wrap(err, loopSetup.initialPrefix);

  // The running worker task; owned by this loop only.
  struct running {
    base::CancelFunc cancel;
    base::Task task;
  };
  std::optional<running> current;

  // An error only when no thread could be made for the worker.
  auto start = [&](const Config& config) -> base::Error {
    auto [child, cancel] = base::WithCancel(token);
    auto task = base::StartTask(
        [run = loopSetup.runWorker, child = child, config] { return run(child, config); }, loopSetup.start);
    if (!task) {
      cancel();
      return base::Wrap(task.error(), "start worker task");
    }
    current.emplace(running{cancel, std::move(*task)});
    return {};
  };
  auto release = [&] {  // the task has reported: free its token and thread
    current->cancel();
    current->task.Join();
    current.reset();
  };
  auto stop = [&] {
    if (!current) return;
    current->cancel();
    current->task.Result().Recv();
    release();
  };

  // A worker that cannot get a thread ends the slot with that error rather than the process.
  if (loopSetup.active(initial)) {
    if (base::Error err = start(initial)) return err;
  }
  for (;;) {
    enum { none, finished, gotConfig, closed, ended } what = none;
    std::optional<Config> next;
    base::Select sel;
    if (current) sel.Recv(current->task.Result(), [&](std::optional<base::Error>) { what = finished; });
    sel.Recv(configs,
             [&](std::optional<Config> c) {
               what = c ? gotConfig : closed;
               next = std::move(c);
             })
        .Done(token, [&] { what = ended; })
        .Wait();

    switch (what) {
      case finished:
        // Its error is not reported further: the worker already emitted its final status. The
        // slot stays idle until the next configuration.
        release();
        break;
      case closed:
        stop();
        return {};
      case gotConfig:
        if (loopSetup.validate(*next)) break;  // invalid: keep the running worker
        stop();
        if (loopSetup.active(*next)) {
          if (base::Error err = start(*next)) return err;
        }
        break;
      case ended:
      case none:
        stop();
        return token.Err();
    }
  }
}

}  // namespace lumetta::playback
