#pragma once
// What the single-feed workers (video, audio, data) share: the parts they hold and their run, which
// differ only in the reader and sink types, the unit, the texts and which sink errors end the run.
#include <memory>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/token.hpp"
#include "playback/config.hpp"
#include "playback/retry.hpp"
#include "playback/status.hpp"
#include "playback/worker_run.hpp"

namespace lumetta::playback {

// The retry side of a worker's parts, the same for every kind.
struct feedWorkerRetry {
  RetryPolicy retry;
  retryDecider shouldRetry;
  StatusObserver observer;  // may be empty
  waitFunc wait;
};

// Immutable after construction; each run keeps its own state on its stack.
template <class Factory, class Sink>
struct feedWorkerParts : feedWorkerRetry {
  std::shared_ptr<Factory> factory;
  std::shared_ptr<Sink> sink;
};

// How one kind of single-feed worker differs from the others, besides its types.
struct feedWorkerKind {
  Unit unit;
  std::string_view media;                    // "video", "audio", "data" in the texts
  base::Error inactive;                      // what a run of an inactive feed returns
  bool (*refusesRetry)(const base::Error&);  // the sink errors that end the run at once
};

// The checks of checkFeedWorkerParts, in its order; an empty wait becomes base::Pause.
template <class Factory, class Sink>
base::Result<feedWorkerParts<Factory, Sink>> makeFeedWorkerParts(std::string_view media,
                                                                 std::shared_ptr<Factory> factory,
                                                                 std::shared_ptr<Sink> sink,
                                                                 RetryPolicy retry, retryDecider shouldRetry,
                                                                 StatusObserver observer, waitFunc wait) {
  if (base::Error err =
          checkFeedWorkerParts(media, factory != nullptr, sink != nullptr, bool(shouldRetry), retry)) {
    return base::Fail(err);
  }
  feedWorkerParts<Factory, Sink> parts;
  parts.retry = retry;
  parts.shouldRetry = std::move(shouldRetry);
  parts.observer = std::move(observer);
  parts.wait = wait ? std::move(wait) : waitFunc(base::Pause);
  parts.factory = std::move(factory);
  parts.sink = std::move(sink);
  return parts;
}

// What one feed runs with: its unit and feed, the parts' retry, wait and observer, and a decider
// that refuses what the kind refuses before asking the parts' decider.
workerRunSetup feedRunSetup(const feedWorkerKind& kind, const FeedConfig& feed, const feedWorkerRetry& parts);

// Checks the feed (checkFeedToRun), then runs attempts (open, read, deliver: `attempt`) through
// runWorker, each with a fresh StableSink around the parts' sink so that a stable attempt is seen.
template <class StableSink, class Factory, class Sink, class Attempt>
base::Error runFeedWorker(const base::Token& token, const FeedConfig& feed, const feedWorkerKind& kind,
                          const feedWorkerParts<Factory, Sink>& parts, const Attempt& attempt) {
  if (base::Error err = checkFeedToRun(kind.media, feed, kind.inactive)) return err;
  return runWorker(token, feedRunSetup(kind, feed, parts),
                   [&](const base::Token& t, std::function<void()> onStable) {
                     StableSink stable(*parts.sink, std::move(onStable));
                     base::Error err = attempt(t, *parts.factory, stable, feed);
                     return std::pair{stable.stable, err};
                   });
}

}  // namespace lumetta::playback
