/*
 * Repeats an attempt until it succeeds, is cancelled or may not be retried, with a wait between
 * attempts. An ended token takes precedence over the error of a failed attempt or wait, and an
 * attempt that fails after cancellation is not reported to the observer.
 */
#include "playback/retry.hpp"

#include "base/pause.hpp"

namespace lumetta::playback {

base::Error runWithRetry(const base::Token& token, const RetryPolicy& policy, const retryAttempt& attempt,
                         const retryDecider& decide, const waitFunc& wait, const retryObserver& observer) {
  std::int64_t failures = 0;
  for (;;) {
    auto [stable, err] = attempt(token);
    if (!err) return {};
    if (base::Error ended = token.Err()) return ended;

    // A feed that played and then broke starts its back-off from the beginning.
    failures = stable ? 1 : failures + 1;

    // The count includes this failure: after three in a row, an unstable attempt makes it 4, while
    // a stable one that broke makes it 1.
    if ((decide && !decide(err)) || !policy.canRetry(failures)) {
      if (observer) observer(retryEvent{failures, err, Duration::zero(), false});
      return err;
    }

    Duration delay = policy.retryDelay(failures);
    if (observer) observer(retryEvent{failures, err, delay, true});
    if (base::Error werr = wait ? wait(token, delay) : base::Pause(token, delay)) {
      if (base::Error ended = token.Err()) return ended;
      return werr;
    }
  }
}

}  // namespace lumetta::playback
