/*
 * Turns a worker kind, a feed and the retry parts into the setup of one run.
 */
#include "playback/feed_worker.hpp"

namespace lumetta::playback {

workerRunSetup feedRunSetup(const feedWorkerKind& kind, const FeedConfig& feed,
                            const feedWorkerRetry& parts) {
  workerRunSetup runSetup;
  runSetup.identity.Unit = kind.unit;
  runSetup.identity.Feed = feed;
  runSetup.retry = parts.retry;
  runSetup.decide = [refuses = kind.refusesRetry, shouldRetry = parts.shouldRetry](const base::Error& err) {
    // The kind's refusal comes first and is final: shouldRetry is not even asked then.
    return !refuses(err) && shouldRetry(err);
  };
  runSetup.wait = parts.wait;
  runSetup.observer = parts.observer;
  return runSetup;
}

}  // namespace lumetta::playback
