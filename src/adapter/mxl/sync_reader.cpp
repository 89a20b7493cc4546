/*
 * Reads one synchronized step at a time and converts it to a playback record. source_ also marks
 * whether the reader is open, as Close resets it. lastAudio_ keeps the audio buffers that the
 * returned record points into.
 */
#include "adapter/mxl/sync_reader.hpp"

#include <utility>

#include "adapter/mxl/records.hpp"

namespace lumetta::adapter::mxl {

syncReader::syncReader(std::unique_ptr<localSyncSource> source, base::Duration readTimeout,
                       std::int64_t rateNumerator, std::int64_t rateDenominator)
    : source_(std::move(source)),
      readTimeout_(readTimeout),
      rateNumerator_(rateNumerator),
      rateDenominator_(rateDenominator) {}

syncReader::~syncReader() {
  Close();
}

base::Result<playback::SyncFrame> syncReader::ReadSync(const base::Token& token) {
  if (!source_) return base::Fail(base::NewError("sync reader is closed"));
  lastAudio_ = {};
  auto got = source_->NextSync(token, readTimeout_);
  if (!got) return base::Fail(got.error());
  lastAudio_ = std::move(got->second);
  playback::SyncFrame step;
  // A step without a picture is still a success: Video keeps its default value, HasPicture is
  // cleared and the audio is filled in as usual.
  if (got->first) {
    step.Video = toVideoFrame(*got->first);
  } else {
    step.HasPicture = false;
  }
  step.Audio = toAudioFrame(lastAudio_, rateNumerator_, rateDenominator_);
  return step;
}

base::Error syncReader::Close() {
  if (!source_) return {};
  base::Error err = source_->Close();
  source_.reset();
  lastAudio_ = {};
  return err;
}

}  // namespace lumetta::adapter::mxl
