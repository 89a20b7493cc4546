#pragma once
// Follows the ancillary data feed until its token ends: opens a reader, hands every grain to the
// sink, retries with back-off within the retry policy and reports each change of state, as the
// video worker does. It runs beside the session's slots, so a data flow that fails never stops the
// picture or the sound.
#include <memory>
#include <utility>

#include "base/error.hpp"
#include "base/token.hpp"
#include "playback/config.hpp"
#include "playback/contracts.hpp"
#include "playback/data_contracts.hpp"
#include "playback/feed_worker.hpp"
#include "playback/retry.hpp"
#include "playback/status.hpp"

namespace lumetta::playback {

class DataWorker {
 public:
  // Blocking. The token's error when cancelled, the final error when it gives up.
  base::Error Run(const base::Token& token, const FeedConfig& feed) const;

 private:
  friend base::Result<std::shared_ptr<DataWorker>> NewDataWorker(std::shared_ptr<DataReaderFactory>,
                                                                 std::shared_ptr<DataSink>, RetryPolicy,
                                                                 retryDecider, StatusObserver, waitFunc);
  explicit DataWorker(feedWorkerParts<DataReaderFactory, DataSink> workerParts)
      : parts(std::move(workerParts)) {}

  const feedWorkerParts<DataReaderFactory, DataSink> parts;
};

base::Result<std::shared_ptr<DataWorker>> NewDataWorker(std::shared_ptr<DataReaderFactory> factory,
                                                        std::shared_ptr<DataSink> sink, RetryPolicy retry,
                                                        retryDecider shouldRetry, StatusObserver observer,
                                                        waitFunc wait = base::Pause);

// One attempt: open, read and deliver until something fails, then close.
base::Error runDataAttempt(const base::Token& token, DataReaderFactory& factory, DataSink& sink,
                           const FeedConfig& feed);

// Runs the data worker for each valid configuration received, one at a time (the slot loop the
// session's slots use); an inactive configuration stops it.
base::Error RunDataSlot(const base::Token& token, const DataWorker& worker, const FeedConfig& initial,
                        const base::Chan<FeedConfig>& configs);

}  // namespace lumetta::playback
