#pragma once
// The part of a worker run that every worker (video, audio, data, sync) shares: counting attempts,
// running the retry loop and emitting the status sequence.
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/error.hpp"
#include "base/token.hpp"
#include "playback/config.hpp"
#include "playback/contracts.hpp"
#include "playback/status.hpp"

namespace lumetta::playback {

// One attempt of a worker: given the token and the callback that announces the first accepted
// frame, returns whether the attempt became stable and its error.
using workerAttempt =
    std::function<std::pair<bool, base::Error>(const base::Token& token, std::function<void()> onStable)>;

struct workerRunSetup {
  Status identity;  // Unit and Feed or Pair; the rest is filled in per status
  RetryPolicy retry;
  retryDecider decide;  // already refusing the worker's sink errors
  waitFunc wait;
  StatusObserver observer;
};

// A status of the run's unit: its identity in `state`, of the runtime `generation` and attempt
// `attemptNo`; the rest is left for the caller to fill in.
Status runStatus(const workerRunSetup& runSetup, State state, std::uint64_t generation,
                 std::int64_t attemptNo);

// Runs the retry loop under token and reports: the token's error when cancelled (after
// StateStopping and StateIdle), the final error when it gave up (after StateFailed), else none.
base::Error runWorker(const base::Token& token, const workerRunSetup& runSetup, const workerAttempt& attempt);

// The checks the single-feed workers make, in this order: factory, sink, decider, retry policy.
// media ("video", "audio", "data") names the worker in the texts.
base::Error checkFeedWorkerParts(std::string_view media, bool hasFactory, bool hasSink, bool hasDecider,
                                 const RetryPolicy& retry);

// What a single-feed run checks before its first attempt: the feed itself, then that it is active.
base::Error checkFeedToRun(std::string_view media, const FeedConfig& feed, const base::Error& inactive);

// A reader or factory that fails without saying why still ends the attempt with an error.
base::Error errorOrUnknown(base::Error err);

}  // namespace lumetta::playback
