/*
 * Builds the function that starts a reading task for one flow. The flow's media kind picks the
 * worker and its MXL factory; every worker gets the same retry rules. Grains and batches reach the
 * monitor through a MonitorSink, while status reports reach it through the retry observer. A media
 * kind without a reader, or a worker that could not be made, comes back as an error instead of a
 * task.
 */
#include "probe/flow_readers.hpp"

#include "adapter/mxl/audio_factory.hpp"
#include "adapter/mxl/data_reader.hpp"
#include "adapter/mxl/video_factory.hpp"
#include "app/core/flow_return.hpp"
#include "base/pause.hpp"
#include "playback/audio_worker.hpp"
#include "playback/data_worker.hpp"
#include "playback/video_worker.hpp"

namespace lumetta::probe {

playback::RetryPolicy ProbeRetryPolicy() {
  return playback::RetryPolicy{0, std::chrono::milliseconds(500), std::chrono::seconds(5)};
}

bool ProbeShouldRetry(const base::Error& err) {
  return !base::IsCancellation(err);
}

namespace {

// The worker, run on a task of its own until the token ends.
template <class Worker>
base::Result<base::Task> runOnTask(base::Result<std::shared_ptr<Worker>> worker, const base::Token& token,
                                   const playback::FeedConfig& feed) {
  // The error has to be passed on before the result is dereferenced below, since a failed result
  // holds no worker.
  if (!worker) return base::Fail(worker.error());
  // The task outlives this call, so the lambda holds the worker by shared_ptr and its own copies
  // of token and feed; captured references would dangle.
  return base::StartTask([w = *worker, token, feed] { return w->Run(token, feed); });
}

}  // namespace

FlowRunner MxlFlowRunner() {
  return [](const base::Token& token, const FlowIdentity& flow,
            std::shared_ptr<FlowMonitor> monitor) -> base::Result<base::Task> {
    const playback::FeedConfig feed{flow.domain, flow.flow, true};
    // A writer started again is read at once, not at the next back-off step.
    const app::flowReturnWake retry =
        app::newFlowReturnWake(app::mxlFlowPresence(), base::Pause,
                               [monitor](const playback::Status& s) { monitor->ObserveStatus(s); });
    switch (flow.media) {
      case MediaKind::Video:
        return runOnTask(playback::NewVideoWorker(std::make_shared<adapter::mxl::VideoFactory>(),
                                                  std::make_shared<MonitorSink>(monitor), ProbeRetryPolicy(),
                                                  ProbeShouldRetry, retry.observer, retry.wait),
                         token, feed);
      case MediaKind::Data:
        return runOnTask(playback::NewDataWorker(std::make_shared<adapter::mxl::DataFactory>(),
                                                 std::make_shared<MonitorSink>(monitor), ProbeRetryPolicy(),
                                                 ProbeShouldRetry, retry.observer, retry.wait),
                         token, feed);
      // Audio leaves the switch for the return below it, which keeps a return on every path of the
      // lambda.
      case MediaKind::Audio:
        break;
      // MediaKind::Other ends here, and the caller sees "no reader for unknown flows".
      default:
        return base::Fail(base::Errorf("no reader for {} flows", MediaName(flow.media)));
    }
    return runOnTask(playback::NewAudioWorker(std::make_shared<adapter::mxl::AudioFactory>(),
                                              std::make_shared<MonitorSink>(monitor), ProbeRetryPolicy(),
                                              ProbeShouldRetry, retry.observer, retry.wait),
                     token, feed);
  };
}

}  // namespace lumetta::probe
