#pragma once
// Source frames as the playback records the workers hand to their sinks. Payloads and samples are
// not copied: they keep pointing where the source frame points.
#include <cstdint>

#include "playback/frames.hpp"
#include "source/audio_frame.hpp"
#include "source/video_source_frame.hpp"

namespace lumetta::adapter::mxl {

playback::VideoFrame toVideoFrame(const source::VideoSourceFrame& f);
playback::AudioFrame toAudioFrame(const source::AudioFrame& f, std::int64_t rateNumerator,
                                  std::int64_t rateDenominator);

}  // namespace lumetta::adapter::mxl
