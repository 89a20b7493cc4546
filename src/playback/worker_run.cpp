/*
 * Runs a worker's attempts through the retry loop and turns their course into statuses for the
 * observer. runWorker numbers and announces each attempt, leaves deciding and waiting to
 * runWithRetry, and then reports how the run ended. The check functions return the first failed
 * check as an error.
 */
#include "playback/worker_run.hpp"

#include "playback/context_values.hpp"
#include "playback/retry.hpp"

namespace lumetta::playback {

base::Error errorOrUnknown(base::Error err) {
  static const base::Error unknown = base::NewError("unknown error");
  return err ? err : unknown;
}

base::Error checkFeedWorkerParts(std::string_view media, bool hasFactory, bool hasSink, bool hasDecider,
                                 const RetryPolicy& retry) {
  if (!hasFactory) return base::Errorf("{} reader factory is required", media);
  if (!hasSink) return base::Errorf("{} sink is required", media);
  if (!hasDecider) return base::Errorf("{} decider is required", media);
  return base::Wrapf(retry.Validate(), "validate {} retry policy", media);
}

base::Error checkFeedToRun(std::string_view media, const FeedConfig& feed, const base::Error& inactive) {
  if (base::Error err = feed.Validate()) return base::Wrapf(err, "validate {} config", media);
  if (!feed.Active) return inactive;
  return {};
}

Status runStatus(const workerRunSetup& runSetup, State state, std::uint64_t generation,
                 std::int64_t attemptNo) {
  // Works on a copy, so the setup's identity stays unchanged for the next status.
  Status s = runSetup.identity;
  s.State = state;
  s.Generation = generation;
  s.Attempt = attemptNo;
  return s;
}

base::Error runWorker(const base::Token& token, const workerRunSetup& runSetup,
                      const workerAttempt& attempt) {
  const std::uint64_t generation = generationFromContext(token);
  auto emit = [&](State state, std::int64_t attemptNo, std::int64_t failed, Duration retryIn,
                  base::Error err) {
    if (!runSetup.observer) return;
    Status s = runStatus(runSetup, state, generation, attemptNo);
    s.FailedAttempts = failed;
    s.RetryIn = retryIn;
    s.Err = std::move(err);
    runSetup.observer(s);
  };

  std::int64_t counter = 0;  // attempts over the whole run
  retryEvent last;

  base::Error err = runWithRetry(
      token, runSetup.retry,
      [&](const base::Token& t) {
        ++counter;
        const std::int64_t n = counter;
        emit(n == 1 ? StateConnecting : StateReconnecting, n, 0, Duration::zero(), {});
        // The callback holds emit by reference and must not be called after runWorker returns; n
        // is copied, so it keeps this attempt's number.
        return attempt(t, [&emit, n] { emit(StatePlaying, n, 0, Duration::zero(), {}); });
      },
      runSetup.decide, runSetup.wait,
      [&](const retryEvent& ev) {
        // Kept even when no retry follows, because the failed status below takes its
        // FailedAttempts from it.
        last = ev;
        // Numbered for the attempt to come: when attempt 1 fails this says 2 with the error and
        // delay, and 2 is reported again, without them, when that attempt starts.
        if (ev.WillRetry) emit(StateReconnecting, counter + 1, ev.FailedAttempts, ev.RetryIn, ev.Err);
      });

  // Asked before err, so a cancelled run ends as stopping and idle even if its last attempt also
  // failed.
  if (base::Error ended = token.Err()) {
    emit(StateStopping, 0, 0, Duration::zero(), {});
    emit(StateIdle, 0, 0, Duration::zero(), {});
    return ended;
  }
  if (err) {
    emit(StateFailed, counter, last.FailedAttempts, Duration::zero(), err);
    return err;
  }
  emit(StateIdle, 0, 0, Duration::zero(), {});
  return {};
}

}  // namespace lumetta::playback
