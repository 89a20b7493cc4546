#include "playback/feed_worker.hpp"

namespace lumetta::playback {

workerRunSpec feedRunSpec(const feedWorkerKind& kind, const FeedConfig& feed, const feedWorkerRetry& parts) {
  workerRunSpec runSpec;
  runSpec.identity.Unit = kind.unit;
  runSpec.identity.Feed = feed;
  runSpec.retry = parts.retry;
  runSpec.decide = [refuses = kind.refusesRetry, shouldRetry = parts.shouldRetry](const base::Error& err) {
    return !refuses(err) && shouldRetry(err);
  };
  runSpec.wait = parts.wait;
  runSpec.observer = parts.observer;
  return runSpec;
}

}  // namespace lumetta::playback
