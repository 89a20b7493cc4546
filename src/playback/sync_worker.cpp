#include "playback/sync_worker.hpp"

#include "playback/context_values.hpp"
#include "playback/reader_attempt.hpp"
#include "playback/sink_errors.hpp"
#include "playback/stability_sink.hpp"
#include "playback/sync_audio_output.hpp"
#include "playback/worker_run.hpp"

namespace lumetta::playback {

namespace {
const base::Error errSyncFeedsInactive = base::NewError("both sync feeds must be active");
const base::Error errNoSyncReader = base::NewError("sync reader factory returned no reader");
}  // namespace

base::Result<std::shared_ptr<SyncWorker>> NewSyncWorker(std::shared_ptr<SyncReaderFactory> factory,
                                                        std::shared_ptr<VideoSink> videoSink,
                                                        std::shared_ptr<AudioSink> audioSink,
                                                        RetryPolicy retry, retryDecider shouldRetry,
                                                        StatusObserver observer, waitFunc wait,
                                                        const base::Clock* clock, soundDueFunc soundDue) {
  if (!factory) return base::Fail(base::NewError("sync reader factory is required"));
  if (!videoSink) return base::Fail(base::NewError("sync video sink is required"));
  if (!audioSink) return base::Fail(base::NewError("sync audio sink is required"));
  if (base::Error err = retry.Validate()) return base::Fail(base::Wrap(err, "validate sync retry policy"));
  if (!shouldRetry) return base::Fail(base::NewError("sync retry decider is required"));
  std::shared_ptr<SyncWorker> w(new SyncWorker());
  w->factory = std::move(factory);
  w->videoSink = std::move(videoSink);
  w->audioSink = std::move(audioSink);
  w->retry = retry;
  w->shouldRetry = std::move(shouldRetry);
  w->observer = std::move(observer);
  w->wait = wait ? std::move(wait) : waitFunc(base::Pause);
  w->clock = clock ? clock : &base::SystemClock();
  w->soundDue = std::move(soundDue);
  return w;
}

base::Error SyncWorker::Run(const base::Token& token, const FeedConfig& video,
                            const FeedConfig& audio) const {
  if (base::Error err = video.Validate()) return base::Wrap(err, "validate sync video config");
  if (base::Error err = audio.Validate()) return base::Wrap(err, "validate sync audio config");
  if (!video.Active || !audio.Active) return errSyncFeedsInactive;

  workerRunSetup runSetup;
  runSetup.identity.Unit = UnitSync;
  runSetup.identity.Pair = SyncPairConfig{video, audio};
  runSetup.retry = retry;
  runSetup.decide = [this](const base::Error& err) {
    if ((base::As<videoSinkError>(err) || base::As<audioSinkError>(err)) && sinkErrorIsFinal(err))
      return false;
    return shouldRetry(err);
  };
  runSetup.wait = wait;
  runSetup.observer = observer;

  // Lives across attempts: a group that reconnects does not reset the device's back-off.
  syncAudioOutput output(*audioSink, retry, *clock);
  const std::uint64_t generation = generationFromContext(token);
  std::int64_t attemptNo = 0;  // follows runWorker's count: one per call of the attempt below
  // A playing status that tells whether the sound is out and when its device is tried again.
  auto reportPlaying = [&](const base::Error& audioErr, Duration retryIn) {
    if (!observer) return;
    Status s = runStatus(runSetup, StatePlaying, generation, attemptNo);
    s.AudioOutputErr = audioErr;
    s.AudioOutputRetryIn = retryIn;
    observer(s);
  };
  return runWorker(token, runSetup, [&](const base::Token& t, std::function<void()> onStable) {
    ++attemptNo;
    bool played = false;
    auto announcePlaying = [&] {
      if (played) return false;
      played = true;
      onStable();
      return true;
    };
    output.onFailed = [&](const base::Error& err, Duration retryIn) {
      announcePlaying();
      reportPlaying(err, retryIn);
    };
    output.onResumed = [&] {
      if (played) reportPlaying({}, Duration::zero());  // else the first accepted batch announces it
    };
    // The picture alone counts as playing while the device is out.
    stabilityAudioSink stable(output, [&] {
      if (announcePlaying() && output.failed()) reportPlaying(output.lastError(), output.retryIn());
    });
    base::Error err = runSyncAttempt(t, *factory, *videoSink, stable, video, audio, soundDue);
    output.onFailed = nullptr;
    output.onResumed = nullptr;
    return std::pair{stable.stable, err};
  });
}

base::Error runSyncAttempt(const base::Token& token, SyncReaderFactory& factory, VideoSink& videoSink,
                           AudioSink& audioSink, const FeedConfig& video, const FeedConfig& audio,
                           const soundDueFunc& soundDue) {
  // Each sink's calls carry its own feed.
  const base::Token videoToken = withVideoSource(token, video);
  const base::Token audioToken = withAudioSource(token, audio);
  return runReaderAttempt(
      token, "sync group", factory.OpenSync(token, video, audio), errNoSyncReader,
      [&](SyncReader& reader) { return reader.ReadSync(token); },
      [&](SyncFrame& step) {
        // The sound first: queuing it takes no time, while the picture's hand-off waits for the
        // frame loop, and every millisecond the sound waits here it is later than its picture.
        if (base::Error err = audioSink.ConsumeAudio(audioToken, step.Audio)) {
          return base::MakeError(audioSinkError{err});
        }
        if (!step.HasPicture) return base::Error{};
        // The picture goes with the grain's first piece: it starts where the grain's sound starts,
        // so the sound due of that piece is the one the picture is held back to meet.
        if (soundDue) step.Video.SoundDue = soundDue();
        base::Error err = videoSink.ConsumeVideo(videoToken, step.Video);
        return err ? base::MakeError(videoSinkError{err}) : err;
      });
}

}  // namespace lumetta::playback
