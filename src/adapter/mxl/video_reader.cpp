/*
 * Reads frames from one owned source and hides short gaps from the caller. ReadVideo gives
 * readRidingGaps a closure for a single read, with the clock, the wait and the limits, and
 * converts what comes back with toVideoFrame. A null source_ is the closed state that ReadVideo
 * and Close both test.
 */
#include "adapter/mxl/video_reader.hpp"

#include <utility>

#include "adapter/mxl/records.hpp"
#include "base/clock.hpp"

namespace lumetta::adapter::mxl {

base::SteadyTime monotonicNow() {
  return base::SystemClock().Monotonic();
}

videoReader::videoReader(std::unique_ptr<localVideoSource> source, base::Duration readTimeout,
                         base::Duration unavailableAfter, nowFunc now, temporaryWaitFunc wait)
    : source_(std::move(source)),
      readTimeout_(readTimeout),
      unavailableAfter_(unavailableAfter),
      now_(now ? std::move(now) : nowFunc(monotonicNow)),
      wait_(wait ? std::move(wait) : temporaryWaitFunc(base::Pause)) {}

videoReader::~videoReader() {
  Close();
}

base::Result<playback::VideoFrame> videoReader::ReadVideo(const base::Token& token) {
  if (!source_) return base::Fail(base::NewError("video reader is closed"));
  auto got = readRidingGaps(
      token, [&] { return source_->ReadOnceCtx(token, readTimeout_); }, now_, wait_, unavailableAfter_,
      retryDelay, "video");
  if (!got) return base::Fail(got.error());
  return toVideoFrame(*got);
}

base::Error videoReader::Close() {
  if (!source_) return {};
  base::Error err = source_->Close();
  // Dropped even when closing failed, so the destructor's Close after an explicit one finds
  // nothing left to close.
  source_.reset();
  return err;
}

}  // namespace lumetta::adapter::mxl
