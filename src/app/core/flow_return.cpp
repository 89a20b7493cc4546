/*
 * Lets a worker's back-off wait end early by sharing one wakeState between its observer and its
 * wait. The observer records the flows of each starting attempt and how they looked; the wait
 * probes them again between short pauses and compares. Both functions hold the state through a
 * shared_ptr, so it lives as long as either does.
 */
#include "app/core/flow_return.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace lumetta::app {

namespace {

struct noted {
  playback::FeedConfig feed;
  mxl::FlowPresence atAttempt;
};

// The flows the worker's current attempt reads, as they were when it started.
struct wakeState {
  flowPresenceFunc presence;
  playback::waitFunc pause;
  std::chrono::nanoseconds poll;
  std::mutex mu;
  std::vector<noted> attempt;  // under mu

  void noteAttempt(const playback::Status& s) {
    std::vector<noted> now;
    auto add = [&](const playback::FeedConfig& f) {
      if (f.IsConfigured()) now.push_back({f, presence(f)});
    };
    if (s.Unit == playback::UnitSync) {
      add(s.Pair.Video);
      add(s.Pair.Audio);
    } else {
      add(s.Feed);
    }
    // The probes above run before the lock is taken, so a slow one does not block a wait copying
    // the list.
    std::lock_guard lk(mu);
    attempt = std::move(now);
  }

  base::Error wait(const base::Token& token, std::chrono::nanoseconds d) {
    std::vector<noted> flows;
    {
      std::lock_guard lk(mu);
      flows = attempt;
    }
    if (flows.empty()) return pause(token, d);
    std::vector<mxl::FlowPresence> atWait;
    for (const noted& n : flows) atWait.push_back(presence(n.feed));
    // Starting equal to atWait, the first pass can catch files replaced since the attempt, but a
    // moved head shows only after a later probe.
    std::vector<mxl::FlowPresence> now = atWait;
    for (std::chrono::nanoseconds left = d;;) {
      for (std::size_t i = 0; i < flows.size(); ++i) {
        if (flowCameBack(flows[i].atAttempt, atWait[i], now[i])) return token.Err();
      }
      if (left <= std::chrono::nanoseconds::zero()) return {};
      // The last step is cut to what is left: 120 ms with a 50 ms poll pauses 50, 50 and 20, then
      // looks once more.
      const std::chrono::nanoseconds step = std::min(poll, left);
      if (base::Error err = pause(token, step)) return err;
      left -= step;
      for (std::size_t i = 0; i < flows.size(); ++i) now[i] = presence(flows[i].feed);
    }
  }
};

bool startsAttempt(const playback::Status& s) {
  // A status carrying an error is no start: noting it would overwrite the presence seen when the
  // attempt began, hiding files published anew since then.
  return (s.State == playback::StateConnecting || s.State == playback::StateReconnecting) && !s.Err;
}

}  // namespace

bool flowCameBack(const mxl::FlowPresence& atAttempt, const mxl::FlowPresence& atWait,
                  const mxl::FlowPresence& now) {
  if (!now.listed) return false;
  if (!atWait.listed || now.inode != atAttempt.inode) return true;
  // A head moving in a flow that was already live when the wait began is no return, so the
  // back-off goes on.
  return !atWait.live && now.headIndex != atWait.headIndex;
}

flowPresenceFunc mxlFlowPresence() {
  return [](const playback::FeedConfig& feed) { return mxl::ProbeFlow(feed.Domain, feed.UUID); };
}

flowReturnWake newFlowReturnWake(flowPresenceFunc presence, playback::waitFunc pause,
                                 playback::StatusObserver next, std::chrono::nanoseconds poll) {
  auto state = std::make_shared<wakeState>();
  state->presence = std::move(presence);
  state->pause = std::move(pause);
  // A poll of zero would make every step zero, and the time left would never run down.
  state->poll = poll > std::chrono::nanoseconds::zero() ? poll : kFlowReturnPoll;
  flowReturnWake w;
  w.observer = [state, next = std::move(next)](const playback::Status& s) {
    if (startsAttempt(s)) state->noteAttempt(s);
    if (next) next(s);
  };
  w.wait = [state](const base::Token& token, std::chrono::nanoseconds d) { return state->wait(token, d); };
  return w;
}

}  // namespace lumetta::app
