#pragma once
// A feed worker's back-off wait that ends as soon as the flow it waits for comes back: a writer
// killed and started again publishes its flow anew, and the tile should play again at once rather
// than at the next back-off step (up to 5 s later). A flow that is there but keeps failing is not
// "back", so its back-off runs in full.
//
// The worker tells nothing new: its status sequence already says when an attempt starts (and for
// which feeds), so the wake notes the flows' presence there and the wait compares against it.
// Playback stays unaware of MXL; this is wired per worker by the application.
//
// Typical use (one per worker, as the worker's observer and wait):
//   flowReturnWake wake = newFlowReturnWake(mxlFlowPresence(), base::Pause, observer);
//   auto worker = playback::NewVideoWorker(factory, sink, retry, decide, wake.observer, wake.wait);
#include <chrono>
#include <functional>

#include "mxl/flow_presence.hpp"
#include "playback/config.hpp"
#include "playback/contracts.hpp"
#include "playback/status.hpp"

namespace lumetta::app {

// How often a waiting worker looks at its flows: at most this late after a flow is back.
inline constexpr std::chrono::milliseconds kFlowReturnPoll{50};

// Whether a flow has come back, seen as `atAttempt` when the failed attempt started, as `atWait`
// when its back-off began, and as `now`: it is listed and either is other files than the attempt
// read (it appeared, or was published anew), was missing when the wait began, or is the same files
// whose head, still when the wait began, moved since (a writer that took over a dead one's files).
bool flowCameBack(const mxl::FlowPresence& atAttempt, const mxl::FlowPresence& atWait,
                  const mxl::FlowPresence& now);

// What a feed's flow looks like now; the program's probes the MXL domain.
using flowPresenceFunc = std::function<mxl::FlowPresence(const playback::FeedConfig& feed)>;
flowPresenceFunc mxlFlowPresence();

// One worker's observer and wait. The observer notes the presence of the attempt's feeds (the
// status's feed, or both of a pair) as each attempt starts, then hands every status to the next
// observer. The wait looks at those flows at its start and every `poll` (through `pause`, which
// also waits out the back-off: base::Pause in the program) and returns early, with success, when
// one of them came back; with no attempt noted it is `pause` itself. Either may run on any thread;
// one worker calls them from one thread at a time.
struct flowReturnWake {
  playback::StatusObserver observer;
  playback::waitFunc wait;
};
flowReturnWake newFlowReturnWake(flowPresenceFunc presence, playback::waitFunc pause,
                                 playback::StatusObserver next,
                                 std::chrono::nanoseconds poll = kFlowReturnPoll);

}  // namespace lumetta::app
