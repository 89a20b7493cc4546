/*
 * Converts source frames to playback records field by field, with the audio rate supplied by the
 * caller.
 */
#include "adapter/mxl/records.hpp"

namespace lumetta::adapter::mxl {

playback::VideoFrame toVideoFrame(const source::VideoSourceFrame& f) {
  playback::VideoFrame v;
  v.Index = f.Index;
  v.Width = f.Width;
  v.Height = f.Height;
  v.Stride = f.Stride;
  v.Size = f.Size;
  v.Invalid = f.Invalid;
  v.Label = f.Label;
  v.FrameRateNumerator = f.FrameRateNumerator;
  v.FrameRateDenominator = f.FrameRateDenominator;
  v.Payload = f.Payload;
  return v;
}

playback::AudioFrame toAudioFrame(const source::AudioFrame& f, std::int64_t rateNumerator,
                                  std::int64_t rateDenominator) {
  playback::AudioFrame a;
  a.Index = f.Index;
  a.SampleCount = f.SampleCount;
  a.Channels = f.Channels;
  a.Label = f.Label;
  a.SampleRateNumerator = rateNumerator;
  a.SampleRateDenominator = rateDenominator;
  // Refills the list of entries but leaves the sample buffers where they are, so the source frame
  // must outlive the record; both readers keep it in a member for this.
  a.Samples.assign(f.Samples.begin(), f.Samples.end());
  return a;
}

}  // namespace lumetta::adapter::mxl
