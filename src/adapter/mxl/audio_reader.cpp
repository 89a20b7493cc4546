/*
 * Reads batches of a fixed size from one source through readRidingGaps and turns each into a
 * playback frame. source_ also marks whether the reader is open: Close resets it, and ReadAudio
 * then fails. last_ holds the batch that the returned frame points into.
 */
#include "adapter/mxl/audio_reader.hpp"

#include <utility>

#include "adapter/mxl/records.hpp"
#include "adapter/mxl/video_reader.hpp"

namespace lumetta::adapter::mxl {

audioReader::audioReader(std::unique_ptr<localAudioSource> source, base::Duration readTimeout,
                         std::uint64_t batch, std::uint64_t channels, std::int64_t rateNumerator,
                         std::int64_t rateDenominator, base::Duration unavailableAfter, nowFunc now,
                         temporaryWaitFunc wait)
    : source_(std::move(source)),
      readTimeout_(readTimeout),
      batch_(batch),
      channels_(channels),
      rateNumerator_(rateNumerator),
      rateDenominator_(rateDenominator),
      unavailableAfter_(unavailableAfter),
      now_(now ? std::move(now) : nowFunc(monotonicNow)),
      wait_(wait ? std::move(wait) : temporaryWaitFunc(base::Pause)) {}

audioReader::~audioReader() {
  Close();
}

base::Result<playback::AudioFrame> audioReader::ReadAudio(const base::Token& token) {
  if (!source_) return base::Fail(base::NewError("audio reader is closed"));
  // The previous batch is dropped before the read, so an earlier frame becomes unusable even if
  // this read fails.
  last_ = {};
  auto got = readRidingGaps(
      token, [&] { return source_->ReadAudioOnceCtx(token, batch_, readTimeout_); }, now_, wait_,
      unavailableAfter_, retryDelay, "audio");
  if (!got) return base::Fail(got.error());
  // Stored in the member before the conversion, because buffers held by a local would be gone on
  // return.
  last_ = std::move(*got);
  return toAudioFrame(last_, rateNumerator_, rateDenominator_);
}

base::Error audioReader::Close() {
  if (!source_) return {};
  base::Error err = source_->Close();
  source_.reset();
  last_ = {};
  return err;
}

}  // namespace lumetta::adapter::mxl
