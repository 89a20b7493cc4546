#pragma once
// The audio side of a synchronized run. When the device behind the audio sink cannot be opened the
// picture must not stop with it: the batches are let go, the failure is reported, and the device
// is tried again with the retry policy's back-off until it opens and the sound resumes.
//
// Threads: the worker's only, like the sink it wraps.
#include <cstdint>
#include <functional>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/token.hpp"
#include "playback/config.hpp"
#include "playback/contracts.hpp"

namespace lumetta::playback {

class syncAudioOutput final : public AudioSink {
 public:
  // err is the sink's failure, retryIn the wait before the device is tried again.
  using failedFunc = std::function<void(const base::Error& err, Duration retryIn)>;
  using resumedFunc = std::function<void()>;

  syncAudioOutput(AudioSink& sink, RetryPolicy retry, const base::Clock& clock)
      : sink_(sink), retry_(retry), clock_(clock) {}

  // Accepts the batch without passing it on while a retry is pending; an output that cannot open
  // is reported through onFailed and not returned. Any other failure of the sink is returned.
  base::Error ConsumeAudio(const base::Token& token, const AudioFrame& frame) override;

  bool failed() const { return failures_ > 0; }
  const base::Error& lastError() const { return lastErr_; }
  // Time left until the next try; zero when none is pending.
  Duration retryIn() const;

  failedFunc onFailed;    // may be empty
  resumedFunc onResumed;  // may be empty

 private:
  AudioSink& sink_;
  RetryPolicy retry_;
  const base::Clock& clock_;
  std::int64_t failures_ = 0;  // consecutive failed opens
  base::Error lastErr_;
  base::SteadyTime retryAt_{};
};

}  // namespace lumetta::playback
