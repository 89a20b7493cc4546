/*
 * Reads frames through a ridingSource, which owns the source and repeats the single read attempt
 * made here, then converts the result for playback.
 */
#include "adapter/mxl/video_reader.hpp"

#include <utility>

#include "adapter/mxl/records.hpp"

namespace lumetta::adapter::mxl {

videoReader::videoReader(std::unique_ptr<localVideoSource> source, base::Duration readTimeout,
                         base::Duration unavailableAfter, nowFunc now, temporaryWaitFunc wait)
    : source_(std::move(source), readTimeout, unavailableAfter, std::move(now), std::move(wait)) {}

videoReader::~videoReader() {
  // Does nothing after an explicit Close; otherwise the close error is dropped here.
  Close();
}

base::Result<playback::VideoFrame> videoReader::ReadVideo(const base::Token& token) {
  // May run several times in one ReadVideo, each attempt with the full read timeout.
  auto got = source_.read(token, "video", "video", [&](localVideoSource& s, base::Duration timeout) {
    return s.ReadOnceCtx(token, timeout);
  });
  if (!got) return base::Fail(got.error());
  return toVideoFrame(*got);
}

base::Error videoReader::Close() {
  return source_.close();
}

}  // namespace lumetta::adapter::mxl
