/*
 * Reads batches through source_ and keeps the latest one in last_, because the frame given to the
 * caller points into it. Each read or Close therefore ends the life of the previous frame's
 * buffers.
 */
#include "adapter/mxl/audio_reader.hpp"

#include <utility>

#include "adapter/mxl/records.hpp"

namespace lumetta::adapter::mxl {

audioReader::audioReader(std::unique_ptr<localAudioSource> source, base::Duration readTimeout,
                         std::uint64_t batch, std::uint64_t channels, std::int64_t rateNumerator,
                         std::int64_t rateDenominator, base::Duration unavailableAfter, nowFunc now,
                         temporaryWaitFunc wait)
    : source_(std::move(source), readTimeout, unavailableAfter, std::move(now), std::move(wait)),
      batch_(batch),
      channels_(channels),
      rateNumerator_(rateNumerator),
      rateDenominator_(rateDenominator) {}

audioReader::~audioReader() {
  Close();
}

base::Result<playback::AudioFrame> audioReader::ReadAudio(const base::Token& token) {
  // Dropped before the read, so the previous frame is invalid even when this read fails.
  last_ = {};
  auto got = source_.read(token, "audio", "audio", [&](localAudioSource& s, base::Duration timeout) {
    return s.ReadAudioOnceCtx(token, batch_, timeout);
  });
  if (!got) return base::Fail(got.error());
  // Stored before the conversion: toAudioFrame copies no samples, and a frame made from the local
  // result would dangle on return.
  last_ = std::move(*got);
  return toAudioFrame(last_, rateNumerator_, rateDenominator_);
}

base::Error audioReader::Close() {
  base::Error err = source_.close();
  last_ = {};
  return err;
}

}  // namespace lumetta::adapter::mxl
