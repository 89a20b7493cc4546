/*
 * Puts a retry gate before the audio sink: while failures_ is above zero, batches are dropped
 * until the clock reaches retryAt_, then the next one tries the device.
 */
#include "playback/sync_audio_output.hpp"

#include "playback/sink_errors.hpp"

namespace lumetta::playback {

Duration syncAudioOutput::retryIn() const {
  if (!failed()) return Duration::zero();
  const Duration left = std::chrono::duration_cast<Duration>(retryAt_ - clock_.Monotonic());
  return left > Duration::zero() ? left : Duration::zero();
}

base::Error syncAudioOutput::ConsumeAudio(const base::Token& token, const AudioFrame& frame) {
  if (failed() && clock_.Monotonic() < retryAt_) return token.Err();
  base::Error err = sink_.ConsumeAudio(token, frame);
  if (!err) {
    if (failed()) {
      // Cleared before the callback, so failed() is already false inside onResumed.
      failures_ = 0;
      lastErr_ = {};
      if (onResumed) onResumed();
    }
    return err;
  }
  // A failure under an ended token is returned uncounted, so stopping starts no back-off.
  if (token.Err() || !base::As<audioOutputUnavailable>(err)) return err;
  if (failures_ < INT64_MAX) ++failures_;
  const Duration delay = retry_.retryDelay(failures_);
  lastErr_ = err;
  retryAt_ = clock_.Monotonic() + delay;
  if (onFailed) onFailed(err, delay);
  return {};
}

}  // namespace lumetta::playback
