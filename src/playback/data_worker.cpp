#include "playback/data_worker.hpp"

#include "playback/reader_attempt.hpp"
#include "playback/slot_loop.hpp"
#include "playback/worker_run.hpp"

namespace lumetta::playback {
namespace {

const base::Error errDataFeedInactive = base::NewError("data feed is not active");
const base::Error errNoDataReader = base::NewError("data reader factory returned no reader");

class stabilityDataSink final : public DataSink {
 public:
  stabilityDataSink(DataSink& sink, std::function<void()> onStable)
      : sink(sink), onStable(std::move(onStable)) {}
  base::Error ConsumeData(const base::Token& token, const DataFrame& frame) override {
    base::Error err = sink.ConsumeData(token, frame);
    if (!err && !stable) {
      stable = true;
      if (onStable) onStable();
    }
    return err;
  }
  DataSink& sink;
  std::function<void()> onStable;
  bool stable = false;
};

}  // namespace

base::Result<std::shared_ptr<DataWorker>> NewDataWorker(std::shared_ptr<DataReaderFactory> factory,
                                                        std::shared_ptr<DataSink> sink, RetryPolicy retry,
                                                        retryDecider shouldRetry, StatusObserver observer,
                                                        waitFunc wait) {
  if (base::Error err =
          checkFeedWorkerParts("data", factory != nullptr, sink != nullptr, bool(shouldRetry), retry)) {
    return base::Fail(err);
  }
  std::shared_ptr<DataWorker> w(new DataWorker());
  w->factory = std::move(factory);
  w->sink = std::move(sink);
  w->retry = retry;
  w->shouldRetry = std::move(shouldRetry);
  w->observer = std::move(observer);
  w->wait = wait ? std::move(wait) : waitFunc(base::Pause);
  return w;
}

base::Error DataWorker::Run(const base::Token& token, const FeedConfig& feed) const {
  if (base::Error err = checkFeedToRun("data", feed, errDataFeedInactive)) return err;
  workerRunSpec runSpec;
  runSpec.identity.Unit = UnitData;
  runSpec.identity.Feed = feed;
  runSpec.retry = retry;
  runSpec.decide = [this](const base::Error& err) {
    if (base::As<dataSinkError>(err)) return false;
    return shouldRetry(err);
  };
  runSpec.wait = wait;
  runSpec.observer = observer;
  return runWorker(token, runSpec, [&](const base::Token& t, std::function<void()> onStable) {
    stabilityDataSink stable(*sink, std::move(onStable));
    base::Error err = runDataAttempt(t, *factory, stable, feed);
    return std::pair{stable.stable, err};
  });
}

base::Error runDataAttempt(const base::Token& token, DataReaderFactory& factory, DataSink& sink,
                           const FeedConfig& feed) {
  return runReaderAttempt(
      token, "data", factory.OpenData(token, feed), errNoDataReader,
      [&](DataReader& reader) { return reader.ReadData(token); },
      [&](const DataFrame& frame) {
        base::Error err = sink.ConsumeData(token, frame);
        return err ? base::MakeError(dataSinkError{err}) : err;
      });
}

base::Error RunDataSlot(const base::Token& token, const DataWorker& worker, const FeedConfig& initial,
                        const base::Chan<FeedConfig>& configs) {
  slotLoopSpec<FeedConfig> loopSpec{
      [&worker](const base::Token& t, const FeedConfig& c) { return worker.Run(t, c); },
      [](const FeedConfig& c) { return c.Validate(); },
      [](const FeedConfig& c) { return c.Active; },
      "validate initial data config",
  };
  return runSlotLoop(token, initial, configs, loopSpec);
}

}  // namespace lumetta::playback
