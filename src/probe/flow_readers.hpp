#pragma once
// The readers the probe runs per flow: the monitor's own video and audio workers, on the MXL reader
// factories, retrying with back-off for as long as the flow is followed.
#include "playback/config.hpp"
#include "probe/flow_follower.hpp"

namespace lumetta::probe {

// Retries never give up: a flow the probe follows is tried again until it is gone.
playback::RetryPolicy ProbeRetryPolicy();
// Every failure but the token's end is retried, also a flow that is malformed now: a writer may
// mend it, and its error stays on the flow's series meanwhile.
bool ProbeShouldRetry(const base::Error& err);

// Starts a video or an audio worker for the flow, with the monitor as its sink and status observer.
FlowRunner MxlFlowRunner();

}  // namespace lumetta::probe
