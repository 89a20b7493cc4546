/*
 * Binds the shared feed worker, reader attempt and slot loop to the data types. RunDataSlot calls
 * DataWorker::Run for its configurations, and Run passes runDataAttempt to the shared retry run,
 * which calls it once per attempt. A sink failure is wrapped inside the attempt, and that wrapper
 * type is what later rules out a retry.
 */
#include "playback/data_worker.hpp"

#include "playback/reader_attempt.hpp"
#include "playback/slot_loop.hpp"
#include "playback/stability_sink.hpp"
#include "playback/worker_run.hpp"

namespace lumetta::playback {
namespace {

const base::Error errNoDataReader = base::NewError("data reader factory returned no reader");

// Open and read errors carry no dataSinkError, so they go on to the decider given to
// NewDataWorker.
bool refusesDataRetry(const base::Error& err) {
  return base::As<dataSinkError>(err) != nullptr;
}

const feedWorkerKind dataKind{UnitData, "data", base::NewError("data feed is not active"), refusesDataRetry};

}  // namespace

base::Result<std::shared_ptr<DataWorker>> NewDataWorker(std::shared_ptr<DataReaderFactory> factory,
                                                        std::shared_ptr<DataSink> sink, RetryPolicy retry,
                                                        retryDecider shouldRetry, StatusObserver observer,
                                                        waitFunc wait) {
  auto parts = makeFeedWorkerParts(dataKind.media, std::move(factory), std::move(sink), retry,
                                   std::move(shouldRetry), std::move(observer), std::move(wait));
  if (!parts) return base::Fail(parts.error());
  // The constructor is private and open only to this friend, so std::make_shared could not call
  // it.
  return std::shared_ptr<DataWorker>(new DataWorker(std::move(*parts)));
}

base::Error DataWorker::Run(const base::Token& token, const FeedConfig& feed) const {
  return runFeedWorker<stabilityDataSink>(token, feed, dataKind, parts, runDataAttempt);
}

base::Error runDataAttempt(const base::Token& token, DataReaderFactory& factory, DataSink& sink,
                           const FeedConfig& feed) {
  // The open happens while the arguments are evaluated, so its failure arrives as a Result for
  // runReaderAttempt to handle.
  return runReaderAttempt(
      token, "data", factory.OpenData(token, feed), errNoDataReader,
      [&](DataReader& reader) { return reader.ReadData(token); },
      [&](const DataFrame& frame) {
        base::Error err = sink.ConsumeData(token, frame);
        // Success is passed through unwrapped; wrapping it too would turn every delivered grain
        // into a failed attempt.
        return err ? base::MakeError(dataSinkError{err}) : err;
      });
}

base::Error RunDataSlot(const base::Token& token, const DataWorker& worker, const FeedConfig& initial,
                        const base::Chan<FeedConfig>& configs) {
  // The worker is captured by reference, so the caller must keep it alive until this call returns.
  slotLoopSetup<FeedConfig> loopSetup{
      [&worker](const base::Token& t, const FeedConfig& c) { return worker.Run(t, c); },
      [](const FeedConfig& c) { return c.Validate(); },
      [](const FeedConfig& c) { return c.Active; },
      "validate initial data config",
  };
  return runSlotLoop(token, initial, configs, loopSetup);
}

}  // namespace lumetta::playback
